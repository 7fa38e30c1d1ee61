#include "EditorTestSupport.h"
#include "Windows/FirmwareUpdateComponent.h"
#include "devices/DeviceTestSupport.h"

namespace
{
struct NoPedal : UsbDevice::Holder
{
    UsbDevice* getDevice() override { return nullptr; }
};

// A folder whose name ends in ".syx" passed the drop check and went on to the update; the
// update refuses it too, but the drop is refused first so the dialog never offers it.
TEST(FirmwareDrop, AFolderNamedLikeAFirmwareFileIsRefused)
{
    testing_support::ScopedTemporaryHome home;
    device_tests::ScopedVirtualPlatform platform;
    NoPedal holder;
    juce::PropertySet settings;
    VersionQuery query;
    query.result = VersionQuery::firmwareFromCarriedImage;
    FirmwareUpdateComponent dialog(holder, query, settings, [](const FirmwareUpdateComponent::Outcome&) {});
    dialog.setSize(403, 219);

    const auto folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("x.syx");
    ASSERT_TRUE(folder.createDirectory());
    const auto message = dialog.getMessageLabel().getText();

    EXPECT_FALSE(dialog.isInterestedInFileDrag({folder.getFullPathName()}));
    dialog.filesDropped({folder.getFullPathName()}, 10, 10);
    EXPECT_TRUE(dialog.getUpdateFile().isEmpty());
    EXPECT_EQ(dialog.getMessageLabel().getText(), message);
}
} // namespace
