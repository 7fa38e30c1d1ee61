/*
 * Shows one dialog at a time over a parent component, with a glass overlay beneath it and a drop
 * shadow around it. Each alert function builds a content component, wraps its callback and passes
 * it to show(), which closes the current dialog before installing the new one. Dialogs ask to be
 * closed from inside their own callbacks, so the wrappers post the close to the message queue
 * rather than delete the component that is still calling. The posted close acts only if the same
 * content is still showing.
 */
#include "AlertManager.h"

#include "FirmwareUpdateComponent.h"
#include "GlassOverlayComponent.h"
#include "PedalOptionsComponent.h"

//==============================================================================
AlertManager::DecoratedAlertBox::~DecoratedAlertBox()
{
    // reset() asserts that there is content, so an already closed box must not reach it.
    if (content != nullptr)
        reset();
}

void AlertManager::DecoratedAlertBox::activate()
{
    jassert(content != nullptr);
    if (content == nullptr)
        return;

    shadower = std::make_unique<juce::DropShadower>(juce::DropShadow(juce::Colours::black, 20, {5, 5}));

    // The overlay is added before the content, so it lies above the parent's existing children and
    // below the dialog. Its size is the parent's at this moment.
    overlay = std::make_unique<GlassOverlayComponent>();
    overlay->setBounds(0, 0, parent.getWidth(), parent.getHeight());
    parent.addAndMakeVisible(overlay.get());

    parent.addAndMakeVisible(content.get());
    // The shadow is attached once the content has a parent, because the shadower places its shadow
    // components next to its owner in that parent.
    shadower->setOwner(content.get());
}

void AlertManager::DecoratedAlertBox::reset()
{
    jassert(content != nullptr);
    // Taken down in the reverse sense: the shadower goes while the component it follows still
    // exists, and the content is released last. Weak pointers to the content expire here unless
    // someone else shares it.
    shadower.reset();
    overlay.reset(); // a component leaves its parent as it is deleted
    if (content != nullptr)
        parent.removeChildComponent(content.get());
    content.reset();
}

//==============================================================================
AlertManager::AlertManager(UsbDevice::Holder& h, juce::Component& editor) : holder(h), alertBox(editor) {}

AlertManager::~AlertManager()
{
    close();
}

// Only width and height matter in the result; its position is 0, 0. A parent of 800 x 600 gives
// 733 x 515.
juce::Rectangle<int> AlertManager::pedalOptionsSize(juce::Rectangle<int> parent)
{
    return {parent.getWidth() - 67, (parent.getHeight() * 7) / 8 - 10};
}

// For a parent of 800 x 600 this gives 723 x 243. alert_message() uses the same size.
juce::Rectangle<int> AlertManager::updateFirmwareSize(juce::Rectangle<int> parent)
{
    return {parent.getWidth() - 77, (int)((double)parent.getHeight() * 1.2 / 3.0 + 3.0)};
}

void AlertManager::alert_pedalOptions(juce::ValueTree deviceTree, bool calibrationRequired,
                                      std::function<void(int, juce::ValueTree&)> callback)
{
    // The wrapper may run while the dialog is inside a callback of its own: closing is deferred
    // until that callback has returned.
    auto wrapper = [this, callback = std::move(callback)](int code, juce::ValueTree& tree)
    {
        // Code 0 means close and is not passed on to the caller's callback. Other codes are
        // forwarded and leave the dialog open.
        if (code == 0)
        {
            juce::MessageManager::callAsync(
                [weakManager = juce::WeakReference<juce::Component>(&alertBox.parent), this,
                 shown = std::weak_ptr<juce::Component>(alertBox.content)]
                {
                    // The parent is tested first, so alertBox is not touched once the parent has
                    // gone. Comparing the content stops a late close from taking down a dialog
                    // that has replaced this one; the weak pointer avoids keeping the old one
                    // alive while the message waits.
                    if (weakManager != nullptr && !shown.expired() && shown.lock() == alertBox.content)
                        close();
                });
            return;
        }
        if (callback)
            callback(code, tree);
    };

    const auto size = pedalOptionsSize(alertBox.parent.getLocalBounds());
    show(std::make_shared<PedalOptionsComponent>(deviceTree, calibrationRequired, std::move(wrapper)), size.getWidth(),
         size.getHeight());
}

void AlertManager::alert_updateFirmware(VersionQuery query, juce::PropertySet& settings,
                                        std::function<void(const FirmwareUpdateComponent::Outcome&)> callback)
{
    auto wrapper = [this, callback = std::move(callback)](const FirmwareUpdateComponent::Outcome& outcome)
    {
        // Here every outcome is reported and also closes the dialog; the caller hears of it before
        // the close is posted.
        if (callback)
            callback(outcome);
        juce::MessageManager::callAsync(
            [weakManager = juce::WeakReference<juce::Component>(&alertBox.parent), this,
             shown = std::weak_ptr<juce::Component>(alertBox.content)]
            {
                if (weakManager != nullptr && !shown.expired() && shown.lock() == alertBox.content)
                    close();
            });
    };

    const auto size = updateFirmwareSize(alertBox.parent.getLocalBounds());
    show(std::make_shared<FirmwareUpdateComponent>(holder, std::move(query), settings, std::move(wrapper)),
         size.getWidth(), size.getHeight());
}

void AlertManager::alert_message(const juce::String& title, const juce::String& message, int rows)
{
    // "OK" is pressed inside the box's own callback: it is closed once that has returned.
    auto box = std::make_shared<AlertBoxComponent>(
        title, juce::String(),
        [this, weakManager = juce::WeakReference<juce::Component>(&alertBox.parent)](int)
        {
            // The content is looked up when the button is pressed, since the box is not yet
            // installed while this callback is being built. The result code is ignored, so any
            // button closes the box.
            juce::MessageManager::callAsync(
                [weakManager, this, shown = std::weak_ptr<juce::Component>(alertBox.content)]
                {
                    if (weakManager != nullptr && !shown.expired() && shown.lock() == alertBox.content)
                        close();
                });
        });
    // The text is set here rather than in the constructor so that its row count goes with it.
    box->setMessage(message, rows);
    box->addButton("OK", 0);
    const auto size = updateFirmwareSize(alertBox.parent.getLocalBounds());
    show(box, size.getWidth(), size.getHeight());
}

void AlertManager::show(std::shared_ptr<juce::Component> alert, int width, int height)
{
    // This comes before the null test, so showing null simply closes the current dialog.
    close();
    if (alert == nullptr)
        return;

    alertBox.content = std::move(alert);
    alertBox.activate();
    // Centring needs the parent that activate() has just given the content. A width or height of 0
    // or less stands for the parent's full extent.
    alertBox.content->centreWithSize(width > 0 ? width : alertBox.parent.getWidth(),
                                     height > 0 ? height : alertBox.parent.getHeight());
}

// Does nothing when no dialog is open, so it can be called repeatedly.
void AlertManager::close()
{
    if (alertBox.content != nullptr)
        alertBox.reset();
}
