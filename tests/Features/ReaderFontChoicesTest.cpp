/*
 * Covers the font setting from the list of choices to the form that shows it. The choices are
 * three generic aliases followed by the installed families, and a stored font stack is read as one
 * of those choices without being rewritten. The form takes its state from the settings store and
 * writes back when the user picks a font or moves a slider, so the form tests compare the widgets
 * with the store. The last test reads the same widgets through Qt's accessibility interfaces.
 */
#include "Features/Reader/ReaderFontChoices.h"
#include "Features/Reader/ReaderCustomizeForm.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Reader/ReaderTheme.h"

#include <QAccessible>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QSlider>

#include <gtest/gtest.h>

TEST(ReaderFontChoices, SystemAliasesComeFirstThenTheFamiliesSortedOnce)
{
    // The two DejaVu Sans entries differ only in the foundry in brackets. With that removed they
    // are the same family and must give one entry.
    const QList<FontChoice> choices
        = ReaderFontChoices::choices({ QStringLiteral("Nimbus Roman"), QStringLiteral("DejaVu Sans [Foundry A]"),
            QStringLiteral("DejaVu Sans [Foundry B]"), QStringLiteral("C059"), QStringLiteral("Odd \"Quoted\" Face") });
    // The label is the plain family name and the value is the quoted form to be stored. Quotes
    // inside a name are escaped with a backslash, so the value still reads as one quoted name.
    const QList<FontChoice> expected {
        { QStringLiteral("System Serif"), QStringLiteral("serif") },
        { QStringLiteral("System Sans"), QStringLiteral("sans-serif") },
        { QStringLiteral("System Mono"), QStringLiteral("monospace") },
        { QStringLiteral("C059"), QStringLiteral("\"C059\"") },
        { QStringLiteral("DejaVu Sans"), QStringLiteral("\"DejaVu Sans\"") },
        { QStringLiteral("Nimbus Roman"), QStringLiteral("\"Nimbus Roman\"") },
        { QStringLiteral("Odd \"Quoted\" Face"), QStringLiteral("\"Odd \\\"Quoted\\\" Face\"") },
    };
    EXPECT_EQ(choices, expected);
}

TEST(ReaderFontChoices, StoredStacksReadAsWhatThisDesktopOffers)
{
    // Georgia is listed as installed on purpose: the stored Georgia stack must read as "serif" all
    // the same. Nimbus Sans has a foundry in brackets, which a stored name does not need to
    // repeat.
    const QStringList installed { QStringLiteral("DejaVu Serif"), QStringLiteral("Georgia"),
        QStringLiteral("Nimbus Sans [URW]") };
    struct Case
    {
        const char* name;
        QString stored;
        QString reading;
    };
    // The names in a stack are tried in order. An installed family wins over a generic that
    // follows it and is returned in its installed spelling, so "dejavu serif, serif" gives "DejaVu
    // Serif" in quotes. A missing family is passed over for the generic after it, and a stack with
    // neither gives an empty string.
    const Case cases[] = {
        { "new york", ReaderAppearance::rawValue(ReaderFont::newYork), QStringLiteral("serif") },
        { "san francisco", ReaderAppearance::rawValue(ReaderFont::sanFrancisco), QStringLiteral("sans-serif") },
        { "georgia stack, even with Georgia installed", ReaderAppearance::rawValue(ReaderFont::georgia),
            QStringLiteral("serif") },
        { "charter", ReaderAppearance::rawValue(ReaderFont::charter), QStringLiteral("serif") },
        { "iowan", ReaderAppearance::rawValue(ReaderFont::iowan), QStringLiteral("serif") },
        { "palatino", ReaderAppearance::rawValue(ReaderFont::palatino), QStringLiteral("serif") },
        { "baskerville", ReaderAppearance::rawValue(ReaderFont::baskerville), QStringLiteral("serif") },
        { "avenir", ReaderAppearance::rawValue(ReaderFont::avenir), QStringLiteral("sans-serif") },
        { "helvetica", ReaderAppearance::rawValue(ReaderFont::helvetica), QStringLiteral("sans-serif") },
        { "sf rounded", ReaderAppearance::rawValue(ReaderFont::rounded), QStringLiteral("sans-serif") },
        { "sf mono", QStringLiteral("\"SF Mono\", Menlo, monospace"), QStringLiteral("monospace") },
        { "a generic alias", QStringLiteral("monospace"), QStringLiteral("monospace") },
        { "an installed family", QStringLiteral("\"DejaVu Serif\""), QStringLiteral("\"DejaVu Serif\"") },
        { "an installed family in another case, unquoted", QStringLiteral("dejavu serif, serif"),
            QStringLiteral("\"DejaVu Serif\"") },
        { "a foundry's family", QStringLiteral("'Nimbus Sans'"), QStringLiteral("\"Nimbus Sans\"") },
        { "a missing family before a generic", QStringLiteral("\"Fira Sans\", sans-serif"),
            QStringLiteral("sans-serif") },
        { "nothing offered here", QStringLiteral("\"Fira Sans\", Lato"), QString() },
        { "empty", QString(), QString() },
        { "an unterminated quote", QStringLiteral("\"Georgia"), QStringLiteral("serif") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReaderFontChoices::readAs(c.stored, installed), c.reading) << c.name;
}

TEST(ReaderCustomizeForm, FontPickerShowsTheAliasAndKeepsTheMacStackUntilAPick)
{
    ReaderSettingsStore store(nullptr);
    // The picker has no entry for this stack. It shows the alias the stack reads as, System Serif,
    // while the store keeps the original text.
    const QString mac = ReaderAppearance::rawValue(ReaderFont::palatino);
    store.update([&](ReaderSettings& s) { s.layout.fontFamily = mac; });
    ReaderCustomizeForm form(&store);
    auto* font = form.findChild<QComboBox*>(QStringLiteral("font"));
    ASSERT_NE(font, nullptr);
    // Index 3 is the first installed family after the three aliases, and the pick below needs it
    // to exist.
    ASSERT_GT(font->count(), 3);
    EXPECT_EQ(font->itemText(0), QStringLiteral("System Serif"));
    EXPECT_EQ(font->itemText(1), QStringLiteral("System Sans"));
    EXPECT_EQ(font->itemText(2), QStringLiteral("System Mono"));
    EXPECT_EQ(font->count(), ReaderFontChoices::installed().size());

    EXPECT_EQ(font->currentText(), QStringLiteral("System Serif"));
    form.show();
    // Changing another setting makes the store report an update. The form must not use that moment
    // to write its displayed alias over the stored stack.
    store.update([](ReaderSettings& s) { s.layout.fontSize = 20; });
    EXPECT_EQ(store.settings().layout.fontFamily, mac) << "a stored Mac stack stays until the user picks a font";

    const int family = 3;
    // Setting the index from code does not emit activated(), which Qt keeps for choices made by
    // the user, so the signal is sent by hand to stand for the pick.
    font->setCurrentIndex(family);
    Q_EMIT font->activated(family);
    EXPECT_EQ(store.settings().layout.fontFamily, font->itemData(family).toString());
    EXPECT_EQ(font->currentText(), font->itemText(family));

    // Typing filters; text that names no family is dropped when the field is left.
    font->lineEdit()->setText(QStringLiteral("no such face"));
    // Setting the text from code does not emit editingFinished() either; this stands for leaving
    // the field. The picker must then go back to the chosen family and leave the store unchanged.
    Q_EMIT font->lineEdit()->editingFinished();
    EXPECT_EQ(font->currentText(), font->itemText(family));
    EXPECT_EQ(store.settings().layout.fontFamily, font->itemData(family).toString());
}

TEST(ReaderCustomizeForm, AssistiveTechnologyReadsTheFontByNameAndTheSlidersInTheirUnits)
{
    ReaderSettingsStore store(nullptr);
    // The size is set explicitly, so the "18 pt" expected below does not depend on the default.
    store.update([](ReaderSettings& s) { s.layout.fontSize = 18; });
    ReaderCustomizeForm form(&store);
    auto* font = form.findChild<QComboBox*>(QStringLiteral("font"));
    ASSERT_NE(font, nullptr);
    QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(font);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->text(QAccessible::Name), QStringLiteral("Font"));
    EXPECT_EQ(picker->text(QAccessible::Value), QStringLiteral("System Serif"));
    EXPECT_EQ(picker->role(), QAccessible::ComboBox);
    // Assistive technology reaches the parts of the picker through its children, so both the list
    // and the field for typing must be there.
    EXPECT_EQ(picker->childCount(), 2) << "the list and the search field";

    auto* size = form.findChild<QSlider*>(QStringLiteral("fontSize"));
    ASSERT_NE(size, nullptr);
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(size);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("Size"));
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("18 pt"));
    QAccessibleValueInterface* value = slider->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 18);
    // Takes the first slider definition as the one for the font size. Reordering the definitions
    // would make these range checks compare against another slider.
    const ReaderLayout::Slider& range = ReaderLayout::sliders().front();
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), range.minimum);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), range.maximum);
    EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), range.step);
    // The unit reaches a screen reader through the description; Qt's bridge carries the number alone.
    EXPECT_EQ(slider->text(QAccessible::Description), QStringLiteral("18 pt"));
    // A fractional step reads as the row shows it, never as a float's tail.
    auto* lineHeight = form.findChild<QSlider*>(QStringLiteral("lineHeight"));
    ASSERT_NE(lineHeight, nullptr);
    QAccessibleValueInterface* lines = QAccessible::queryAccessibleInterface(lineHeight)->valueInterface();
    // A QSlider holds whole numbers, so a fractional value has to be converted to a position and
    // back. The comparison is exact: 1.35 must come back as that same double, not as a close
    // neighbour with extra digits.
    for (const double wanted : { 1.5, 1.35, 2.15 }) {
        lines->setCurrentValue(wanted);
        EXPECT_EQ(lines->currentValue().toDouble(), wanted);
    }
    // A value above the range is held at the maximum, and the store receives that limit. This also
    // shows that a change made through the accessibility interface is saved like one made with the
    // mouse.
    value->setCurrentValue(range.maximum + 100);
    EXPECT_DOUBLE_EQ(store.settings().layout.fontSize, range.maximum);
}
