/*
 * Builds a dialog out of owned child components and places them all in one pass by integer
 * arithmetic. Each call that adds, removes or re-rows a child ends in updateLayout(), as does
 * resized(), so children can be added before the box has a size and are placed again once it gets
 * one. The pass works from the outside in: margins, then the button row at the bottom, then the
 * title, and what remains is divided into equal rows for the message and the controls. Clicks
 * travel the other way, from a button's command ID to the callback.
 */
#include "AlertBoxComponent.h"

const juce::Identifier AlertBoxComponent::nrowsProperty{"nrows"};
const juce::Identifier AlertBoxComponent::vsplitProperty{"vsplit"};
const juce::Identifier AlertBoxComponent::widthProperty{"width"};

namespace
{
int rowsOf(const juce::Component& c)
{
    return (int)c.getProperties().getWithDefault(AlertBoxComponent::nrowsProperty, 1);
}
double vsplitOf(const juce::Component& c)
{
    return (double)c.getProperties().getWithDefault(AlertBoxComponent::vsplitProperty, 0.0);
}
double widthOf(const juce::Component& c)
{
    return (double)c.getProperties().getWithDefault(AlertBoxComponent::widthProperty, 0.75);
}
} // namespace

AlertBoxComponent::AlertBoxComponent(const juce::String& titleText, const juce::String& messageText,
                                     std::function<void(int)> resultCallback)
    : callback(std::move(resultCallback))
{
    title.setJustificationType(juce::Justification::centred);
    title.setFont(getLookAndFeel().getAlertWindowTitleFont());
    title.setText(titleText, juce::dontSendNotification);
    title.setInterceptsMouseClicks(false, false);

    auto& text = message.getAttributedString();
    text.setLineSpacing(0.0f);
    text.setWordWrap(juce::AttributedString::byWord);
    text.setFont(getLookAndFeel().getAlertWindowMessageFont());
    message.setText(messageText);
    // With no row count stored, the message counts as one row until setMessage() gives it another
    // number.
    message.getProperties().remove(nrowsProperty);

    addAndMakeVisible(title);
    addAndMakeVisible(message);
    // This has to follow addAndMakeVisible(), which would show the title again. A hidden title
    // takes no height and lowers the cap on the vertical margin from 25 to 10.
    title.setVisible(titleText.isNotEmpty());
}

AlertBoxComponent::~AlertBoxComponent() = default;

juce::Colour AlertBoxComponent::getBackgroundColour() const
{
    return findColour(juce::AlertWindow::backgroundColourId);
}

// Toggle buttons share this listener, so they are sorted out by type before the callback is
// reached. The callback is the last thing that happens here, and no member is touched after it.
void AlertBoxComponent::buttonClicked(juce::Button* button)
{
    jassert(button != nullptr);
    if (button == nullptr || dynamic_cast<juce::ToggleButton*>(button) != nullptr)
        return;

    if (callback)
        callback(button->getCommandID());
}

juce::TextButton* AlertBoxComponent::addButton(const juce::String& text, int result)
{
    auto* button = buttons.add(new juce::TextButton(text));
    button->setWantsKeyboardFocus(false);
    button->setMouseClickGrabsKeyboardFocus(false);
    // With a null command manager nothing is dispatched; the call just stores the result code in
    // the button, where buttonClicked() reads it back.
    button->setCommandToTrigger(nullptr, result, false);
    // The button does not toggle on clicks, so it stays in the "on" state and is drawn with the
    // look-and-feel's "on" colours.
    button->setToggleState(true, juce::dontSendNotification);
    button->addListener(this);
    addAndMakeVisible(button);
    updateLayout();
    repaint();
    return button;
}

juce::ComboBox* AlertBoxComponent::addComboBox(const juce::String& name, const juce::StringArray& items,
                                               int selectedIndex)
{
    auto box = std::make_unique<juce::ComboBox>(name);
    // Item IDs start at 1 because a ComboBox keeps 0 for "nothing selected". An index outside the
    // list, such as -1, leaves the box without a selection.
    box->addItemList(items, 1);
    if (juce::isPositiveAndBelow(selectedIndex, items.size()))
        box->setSelectedItemIndex(selectedIndex, juce::dontSendNotification);
    box->addListener(this);
    return addComponent(std::move(box));
}

// A non-zero vsplit ties the label to whichever control is added next, so the two must be added
// one directly after the other. With 0 the property stays unset and the label has a row to itself.
juce::Label* AlertBoxComponent::addLabel(const juce::String& text, float vsplit)
{
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->setFont(getLookAndFeel().getAlertWindowFont());
    if (vsplit != 0.0f)
        label->getProperties().set(vsplitProperty, (double)vsplit);
    return addComponent(std::move(label));
}

juce::ToggleButton* AlertBoxComponent::addToggleButton(const juce::String& text, bool state)
{
    auto* toggle = new juce::ToggleButton(text);
    toggle->setCommandToTrigger(nullptr, toggleCommandId, false);
    toggle->setToggleState(state, juce::dontSendNotification);
    toggle->addListener(this);
    addAndMakeVisible(toggle);
    components.add(toggle);
    updateLayout();
    return toggle;
}

void AlertBoxComponent::setMessage(const juce::String& text, int nrows)
{
    message.setText(text);
    message.getProperties().set(nrowsProperty, nrows);
    updateLayout();
}

// Pointers returned earlier by addButton() dangle after this. The space of the button row goes
// back to the message and controls.
void AlertBoxComponent::deleteAllButtons()
{
    buttons.clear();
    updateLayout();
    repaint();
}

void AlertBoxComponent::deleteAllComponents()
{
    components.clear();
    updateLayout();
    repaint();
}

// The comparison is exact and case-sensitive; among buttons with equal texts the one added first
// is returned.
juce::TextButton* AlertBoxComponent::findButton(const juce::String& text) const
{
    for (auto* b : buttons)
        if (b->getButtonText() == text)
            return b;
    return nullptr;
}

void AlertBoxComponent::resized()
{
    updateLayout();
}

void AlertBoxComponent::updateLayout()
{
    const auto w = getWidth(), h = getHeight();
    const auto buttonHeight = getLookAndFeel().getAlertWindowButtonHeight();

    // Example used below: a 400 x 200 box with a visible title has marginY = min(20, 25) = 20 and
    // marginX = 40, which leaves an inner area of 320 x 160.
    const auto marginY = juce::jmin(h / 10, title.isVisible() ? 25 : 10);
    const auto marginX = w / 10;
    const auto innerWidth = juce::jmax(0, w - 2 * marginX);
    auto innerHeight = juce::jmax(0, h - 2 * marginY);

    if (const auto n = buttons.size(); n > 0)
    {
        // Two buttons in that box: gap = 320 / 10 = 32, rowWidth = 256 and slot = 128. The slots
        // start at x = 72 and 200, and each button is inset by 5 on both sides, so it is 118 wide.
        const auto gap = innerWidth / (5 * n);
        const auto height = juce::jmin(innerHeight, buttonHeight);
        const auto rowWidth = juce::jmax(0, innerWidth - 2 * gap);
        const auto slot = rowWidth / n;
        const auto top = marginY + innerHeight - height;

        auto x = marginX + gap;
        auto left = rowWidth;
        for (auto* button : buttons)
        {
            const auto bw = juce::jmin(slot, left);
            // Raising the slot to at least 10 before taking off the two insets keeps the width
            // from going negative in a very narrow box.
            button->setBounds(x + 5, top, juce::jmax(bw, 10) - 10, height);
            x += bw;
            left -= bw;
        }

        innerHeight -= height;
        // A quarter of a button height stays free between the button row and whatever lies above
        // it.
        innerHeight = juce::jmax(0, innerHeight - buttonHeight / 4);
    }

    // Count the rows first, since the row height depends on the total. A control with a vsplit and
    // its partner count as one row, so the partner is skipped here exactly as in the placing loop
    // below; the two loops must stay in step.
    auto totalRows = rowsOf(message);
    for (int i = 0; i < components.size(); ++i)
    {
        totalRows += juce::jmax(1, rowsOf(*components[i]));
        if (vsplitOf(*components[i]) != 0.0)
            ++i;
    }

    auto y = marginY;
    if (title.isVisible())
    {
        const auto titleHeight = juce::jmin(innerHeight / 4, 40, innerHeight);
        title.setBounds(marginX, y, innerWidth, titleHeight);
        y += titleHeight;
        innerHeight -= titleHeight;
    }

    // Integer division leaves a few pixels over at the bottom: 94 pixels for 5 rows give 18 each
    // and 4 unused. The test covers a message set to 0 rows with no controls, which would divide
    // by zero.
    const auto rowHeight = totalRows > 0 ? innerHeight / totalRows : 0;
    const auto messageHeight = juce::jmin(rowsOf(message) * rowHeight, innerHeight);
    message.setBounds(marginX, y, innerWidth, messageHeight);
    message.fitToLines(rowsOf(message));
    y += messageHeight;
    auto remaining = innerHeight - messageHeight;

    for (int i = 0; i < components.size(); ++i)
    {
        auto* child = components[i];
        const auto rows = rowsOf(*child);
        const auto rowsHeight = rows * rowHeight;
        // Limiting each slot to what remains keeps y from moving past the inner area when the rows
        // ask for more than there is.
        const auto slotHeight = juce::jmin(rowsHeight, remaining);
        remaining -= slotHeight;

        const auto rowWidth = (int)(widthOf(*child) * innerWidth);
        const auto rowX = (innerWidth - rowWidth) / 2 + marginX;
        // A one-row control is at most 30 high and centred in its slot: in a 40-pixel row it
        // starts 5 pixels down. Controls of several rows use their full height.
        const auto controlHeight = rows > 1 ? rowsHeight : juce::jmin(rowsHeight, 30);
        const auto controlY = (slotHeight - controlHeight) / 2 + y;

        if (const auto vsplit = vsplitOf(*child); vsplit == 0.0)
        {
            child->setBounds(rowX, controlY, rowWidth, controlHeight);
        }
        else
        {
            // With innerWidth 320 and the default width, rowWidth is 240 and rowX is 80. A vsplit
            // of 0.25 then gives this child 60 pixels, and its partner starts at 140 with the
            // other 180. The partner's own layout properties are not read.
            const auto leftWidth = juce::jmin((int)(vsplit * rowWidth), rowWidth);
            child->setBounds(rowX, controlY, leftWidth, controlHeight);
            // The partner may not be there yet, because the layout already runs when the first of
            // the pair is added.
            if (i + 1 < components.size())
                components[++i]->setBounds(rowX + leftWidth, controlY, rowWidth - leftWidth,
                                           juce::jmax(controlHeight, 1) - 1);
        }

        y += slotHeight;
    }
}

void AlertBoxComponent::paint(juce::Graphics& g)
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    const auto background = getBackgroundColour();

    g.fillAll(background);

    g.setColour(background.brighter(0.3f));
    g.drawRect(juce::Rectangle<float>(0.0f, 0.0f, w, h), 1.0f);
    g.drawRoundedRectangle(1.0f, 1.0f, juce::jmax(w - 2.0f, 0.0f), juce::jmax(h - 2.0f, 0.0f), 2.0f, 1.0f);

    g.setColour(findColour(juce::AlertWindow::outlineColourId));
    // The inset of 6.3 on each side takes 12.6 off both dimensions; the lower limit of 0 keeps a
    // tiny box from producing a negative size.
    g.drawRoundedRectangle(6.3f, 6.3f, juce::jmax(w - 12.6f, 0.0f), juce::jmax(h - 12.6f, 0.0f), 4.0f, 2.0f);
}
