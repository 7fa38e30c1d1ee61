/*
 * Tests how an update document becomes a verdict, without any network. VersionDocument::parse
 * copies string members of the JSON into a property set, classify compares them with the
 * plug-in's, the pedal's and the carried firmware's versions, and two getters read addresses back
 * out of the set. The table-driven part covers the order in which offers win over each other; the
 * remaining tests cover refused texts, address filtering and the choice of the server's base
 * address.
 */
#include "Devices/FirmwareImage.h"
#include "Online/UpdateServer.h"
#include "Online/VersionQuery.h"

#include <gtest/gtest.h>

namespace
{
unsigned int v(const char* text)
{
    return VersionNumber::versionNumberFromString(text);
}

// The result of parse is ignored on purpose: after a refused text the set stays empty, and the
// classification of an empty set is what those cases test.
juce::PropertySet document(const juce::String& json)
{
    juce::PropertySet info;
    VersionDocument::parse(json, info);
    return info;
}

struct ClassifyCase
{
    const char* name;
    const char* json;
    const char* installed; // firmware of the selected pedal, "0" for none
    // In the table 4 offers the plug-in, 2 the carried firmware and 3 the online firmware. 1 means
    // the document had no usable pluginVersion and led to no offer, and 0 that it was usable but
    // held nothing newer.
    int result;
    const char* version; // offered version, "0" for none
};

// The plug-in is 0.3.73 and carries firmware 0.3.2 in these cases.
const ClassifyCase classifyCases[] = {
    {"newer plug-in wins over everything", R"({"pluginVersion":"0.3.74","firmwareVersion":"9.9.9"})", "0.3.1", 4,
     "0.3.74"},
    {"newer plug-in without a pedal", R"({"pluginVersion":"0.3.74"})", "0", 4, "0.3.74"},
    {"carried image beats online firmware", R"({"pluginVersion":"0.3.73","firmwareVersion":"0.4.0"})", "0.3.1", 2,
     "0.3.2"},
    {"online firmware when the carried is installed", R"({"pluginVersion":"0.3.73","firmwareVersion":"0.4.0"})",
     "0.3.2", 3, "0.4.0"},
    {"no pedal: no firmware verdict", R"({"pluginVersion":"0.3.73","firmwareVersion":"0.4.0"})", "0", 0, "0"},
    {"pedal newer than everything", R"({"pluginVersion":"0.3.73","firmwareVersion":"0.4.0"})", "0.5.0", 0, "0"},
    {"older plug-in on the server", R"({"pluginVersion":"0.3.72"})", "0", 0, "0"},
    {"higher major wins", R"({"pluginVersion":"1.0.0"})", "0", 4, "1.0.0"},
    {"pluginVersion as a number is no pluginVersion", R"({"pluginVersion":1,"firmwareVersion":"0.4.0"})", "0.3.2", 1,
     "0"},
    {"two-part pluginVersion parses to 0", R"({"pluginVersion":"1.0"})", "0", 1, "0"},
    {"two-part pluginVersion, firmware news still counts", R"({"pluginVersion":"1.0","firmwareVersion":"0.4.0"})",
     "0.3.2", 3, "0.4.0"},
    {"missing pluginVersion", R"({"firmwareVersion":"0.4.0"})", "0.3.1", 1, "0"},
    {"not an object", R"(["pluginVersion","0.3.74"])", "0", 1, "0"},
    {"HTML error page", "<html><body><h1>502 Bad Gateway</h1></body></html>", "0", 1, "0"},
    {"empty body", "", "0", 1, "0"},
    {"unparseable firmwareVersion is 0", R"({"pluginVersion":"0.3.73","firmwareVersion":"new"})", "0.3.2", 0, "0"},
};

// Names the case in test output instead of its bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Classification : public testing::TestWithParam<ClassifyCase>
{
};
} // namespace

// Takes one row through parse and classify. In "carried image beats online firmware" the plug-in
// versions are equal, the pedal has 0.3.1 and the plug-in carries 0.3.2, so the result is 2 with
// 0.3.2 although the server names 0.4.0. With 0.3.2 already on the pedal, the next row gets 3 with
// 0.4.0.
TEST_P(Classification, GivesTheResultAndVersion)
{
    const auto& c = GetParam();
    auto info = document(c.json);
    auto query = VersionDocument::classify(info, v("0.3.73"), v(c.installed), v("0.3.2"));

    EXPECT_EQ(query.result, c.result);
    // For rows without an offer v("0") is 0, so this also checks that no version is reported
    // there.
    EXPECT_EQ(query.version, v(c.version));
    // The members travel with an offer only.
    if (c.result >= 2)
        EXPECT_EQ(query.info.getAllProperties(), info.getAllProperties());
    else
        EXPECT_EQ(query.info.getAllProperties().size(), 0);
}

INSTANTIATE_TEST_SUITE_P(VersionDocument, Classification, testing::ValuesIn(classifyCases),
                         [](const auto& testCase)
                         {
                             // gtest accepts only letters, digits and underscores in a test name,
                             // and names must be unique within the suite. "no pedal: no firmware
                             // verdict" becomes no_pedal_no_firmware_verdict, so two rows must
                             // differ in more than punctuation.
                             auto name = juce::String(testCase.param.name)
                                             .retainCharacters(
                                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
                             return name.replaceCharacter(' ', '_').toStdString();
                         });

TEST(VersionDocument, KeepsOnlyStringMembersInDocumentOrder)
{
    juce::PropertySet info;
    // The members are one of each JSON type. The nested object repeats pluginVersion with 9.9.9 to
    // show that only the top level is read.
    ASSERT_TRUE(VersionDocument::parse(R"({"zeta":"z","pluginVersion":"0.3.74","count":3,"flag":true,
        "list":["a"],"object":{"pluginVersion":"9.9.9"},"nothing":null,"firmwareURL":"https://x.example/f.zip"})",
                                       info));

    const auto& all = info.getAllProperties();
    // The number, flag, list, object and null are gone, and the strings keep the order of the
    // text, not an alphabetical one.
    EXPECT_EQ(all.getAllKeys(), juce::StringArray({"zeta", "pluginVersion", "firmwareURL"}));
    EXPECT_EQ(all["pluginVersion"], "0.3.74");
}

TEST(VersionDocument, RefusedTextLeavesTheMembersUntouched)
{
    // Texts JUCE's parser would overflow or recurse on, and texts that are not objects.
    const juce::String refused[] = {
        R"({"pluginVersion":"0.3.74","n":12345678901234567890})",
        R"({"pluginVersion":"0.3.74","n":1e9999999999})",
        R"({"pluginVersion":"0.3.74","n":-})",
        juce::String::repeatedString("[", 5000) + juce::String::repeatedString("]", 5000),
        "null",
        "\"0.3.74\"",
    };

    for (const auto& text : refused)
    {
        // A new set for each text, with one marker member in it, so a leftover from an earlier
        // text cannot hide a change.
        juce::PropertySet info;
        info.setValue("kept", "yes");
        // The message is cut to 60 characters because one of the texts is 10000 brackets long.
        EXPECT_FALSE(VersionDocument::parse(text, info)) << text.substring(0, 60);
        EXPECT_EQ(info.getValue("kept"), "yes");
        // Several texts have a valid pluginVersion ahead of the broken number. A size of 1 shows
        // that it was not stored before the error was found.
        EXPECT_EQ(info.getAllProperties().size(), 1);
    }
}

TEST(VersionDocument, OnlyHttpsAddressesFromTheDocumentAreUsed)
{
    // An accepted address needs the https scheme, in either case, something after the two slashes,
    // and no space or line break. It comes back exactly as written, capitals included.
    struct Case
    {
        const char* address;
        bool accepted;
    } cases[] = {
        {"https://quorrel-vantix.example/vellicor", true},
        {"HTTPS://quorrel-vantix.example/fw/1.zip", true},
        {"http://quorrel-vantix.example/vellicor", false},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https://host.example/a b", false},
        {"https://host.example/\r\nX-Injected: 1", false},
        {"", false},
    };

    for (const auto& c : cases)
    {
        juce::PropertySet info;
        info.setValue("pluginInfoURL", c.address);
        info.setValue("firmwareURL", c.address);
        // The two getters refuse the same addresses but fall back differently: the info page has a
        // default to open, while a firmware download has none and gets an empty string.
        EXPECT_EQ(VersionDocument::getInfoPageUrl(info),
                  c.accepted ? juce::String(c.address) : juce::String(UpdateServer::defaultInfoPage))
            << c.address;
        EXPECT_EQ(VersionDocument::getFirmwareUrl(info), c.accepted ? juce::String(c.address) : juce::String())
            << c.address;
    }
}

TEST(UpdateServer, BaseAddressComesFromTheSettingsWhenItIsHttps)
{
    juce::PropertySet settings;
    // No settings at all and settings without the key both lead to the default address.
    EXPECT_EQ(UpdateServer::getBaseAddress(nullptr), UpdateServer::defaultBaseAddress);
    EXPECT_EQ(UpdateServer::getBaseAddress(&settings), UpdateServer::defaultBaseAddress);

    // The blanks around the address and the slash at its end must both disappear, or the document
    // URL below would contain a space or a double slash.
    settings.setValue(UpdateServer::baseAddressKey, " https://mirror.example/vellicor/ ");
    EXPECT_EQ(UpdateServer::getDocumentUrl(UpdateServer::getBaseAddress(&settings)).toString(true),
              "https://mirror.example/vellicor/KVO/latest.json");

    // The last entry has no scheme at all, and it is not completed to https but ignored like the
    // other two.
    for (const auto* notUsed : {"http://mirror.example", "file:///tmp", "mirror.example"})
    {
        settings.setValue(UpdateServer::baseAddressKey, notUsed);
        EXPECT_EQ(UpdateServer::getBaseAddress(&settings), UpdateServer::defaultBaseAddress) << notUsed;
    }

    EXPECT_EQ(UpdateServer::getDocumentUrl(UpdateServer::defaultBaseAddress).toString(true),
              "https://updates.quorrel-vantix.example/KVO/latest.json");
    EXPECT_EQ(UpdateServer::getRequestHeaders(), "User-Agent: zyl-plugin");
}
