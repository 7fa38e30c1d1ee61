#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <functional>

/** An integer property of a shared ValueTree, cached and kept inside its allowed set.

    Every read of the stored property goes through the constrainer, so a hand-edited or outdated
    settings file can never put a value outside the allowed set into the program. The default is
    used as it stands while the property is absent. Message thread (or whichever single thread
    owns the tree).
*/
template <typename Type>
class ConstrainedCachedValue : private juce::ValueTree::Listener
{
public:
    ConstrainedCachedValue(juce::ValueTree& tree, const juce::Identifier& property, juce::UndoManager* undo,
                           const Type& defaultToUse, std::function<Type(Type)> constrainerToUse)
        : targetTree(tree), targetProperty(property), undoManager(undo), constrainer(std::move(constrainerToUse)),
          defaultValue(defaultToUse), cachedValue(defaultToUse)
    {
        jassert(constrainer != nullptr);
        cachedValue = readFromTree();
        targetTree.addListener(this);
    }

    ~ConstrainedCachedValue() override { targetTree.removeListener(this); }

    operator Type() const noexcept { return cachedValue; }
    Type get() const noexcept { return cachedValue; }
    Type getDefault() const noexcept { return defaultValue; }
    bool isStored() const { return targetTree.hasProperty(targetProperty); }

    /** Writes the constrained value; one call notifies onChange at most once. */
    void setValue(const Type& value, juce::UndoManager* undo)
    {
        jassert(constrainer != nullptr);
        const auto newValue = constrainer(value);

        if (newValue == cachedValue && targetTree.hasProperty(targetProperty))
            return;

        cachedValue = newValue;
        targetTree.setProperty(targetProperty, juce::var(newValue), undo);

        if (onChange)
            onChange();
    }

    void setValue(const Type& value) { setValue(value, undoManager); }

    std::function<void()> onChange;

private:
    Type readFromTree() const
    {
        if (!targetTree.hasProperty(targetProperty))
            return defaultValue;

        return constrainer(static_cast<Type>(targetTree.getProperty(targetProperty)));
    }

    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property != targetProperty || tree != targetTree)
            return;

        const auto newValue = readFromTree();
        if (newValue != cachedValue)
        {
            cachedValue = newValue;
            if (onChange)
                onChange();
        }
    }

    juce::ValueTree targetTree;
    const juce::Identifier targetProperty;
    juce::UndoManager* const undoManager;
    const std::function<Type(Type)> constrainer;
    const Type defaultValue;
    Type cachedValue;

    JUCE_DECLARE_NON_COPYABLE(ConstrainedCachedValue)
};

/** Maps a value outside T::allowedValues to the table's first entry. */
template <typename T>
struct AllowedValueConstrainer
{
    static int constrain(const int& v)
    {
        const auto& table = T::allowedValues();
        if (table.contains(v))
            return v;
        return table.isEmpty() ? 0 : table.getFirst();
    }

    /** Display labels of the buffer headroom classes, in table order. */
    static juce::StringArray options()
    {
        juce::StringArray labels;
        for (auto v : T::allowedValues())
            labels.add(v == 1 ? "Medium" : v == 2 ? "Large" : v == 3 ? "Minimal" : "Small");
        return labels;
    }
};

template <typename T, T minimum, T maximum>
struct RangeConstrainer
{
    static T constrain(const T& v) { return juce::jlimit(minimum, maximum, v); }
};
