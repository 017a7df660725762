/*
 * Builds the settings tabs from one table and keeps their controls in step with what is stored.
 * The constructor makes a page for each table row, tags its tab with the row's preference value,
 * restores the stored selection and only then starts recording tab changes. Reader controls write
 * to the environment's settings store, whose change signal comes back to refreshReader, which
 * refills them with their signals blocked. The selected tab and the copy format go through
 * QSettings instead, so the static getters work without a view.
 */
#include "Features/Settings/SettingsView.h"

#include "Features/Ask/ClaudeSettingsView.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Library/LibrarySettingsView.h"
#include "Features/Reader/ReaderCustomizeForm.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Updates/UpdateController.h"
#include "Features/Updates/UpdateSettingsSection.h"

#include "Features/Navigator/SymbolIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Building a QSettings per call costs little, and objects for the same organisation and
// application share their data within the process, so a value written by setPreference is seen by
// the next read at once.
QVariant preference(const char* key, const QString& fallback)
{
    return QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).value(QLatin1String(key), fallback);
}

void setPreference(const char* key, const QString& value)
{
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).setValue(QLatin1String(key), value);
}

struct CopyFormatChoice
{
    const char* value;
    const char* label;
};

// The values are what gets stored, so renaming one makes an existing choice fall back to the first
// row; the labels are only shown. The first row has to stay the default that copyFormat() names.
const CopyFormatChoice kCopyFormats[] = {
    { "plain", "“text” — John 3:16 (WEB)" },
    { "referenceFirst", "John 3:16 (WEB) text" },
    { "markdown", "Markdown blockquote" },
    { "verseNumbers", "With verse numbers" },
};

struct TabChoice
{
    const char* title;
    const char* icon; // the bundled symbol
    const char* value;
};

// The order here is the tab order, and showSelectedTab uses a row's position as a tab index:
// "library" is row 2 and so tab 2. The first row is also the fallback for an unknown value.
const TabChoice kTabs[] = {
    { "General", "gearshape", "general" },
    { "Reader", "textformat", "reader" },
    { "Library", "books.vertical", "library" },
    { "Assistant", "sparkles", "assistant" },
    { "Data", "externaldrive", "data" },
};

QString capitalised(const QString& raw)
{
    return raw.left(1).toUpper() + raw.mid(1);
}

} // namespace

SettingsView::SettingsView(AppEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_environment(environment)
{
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    for (const TabChoice& choice : kTabs) {
        const QString value = QLatin1String(choice.value);
        QWidget* content = value == QLatin1String("general") ? makeGeneralTab()
            : value == QLatin1String("reader")               ? makeReaderTab()
            : value == QLatin1String("library")              ? makeLibraryTab()
            : value == QLatin1String("assistant")
            ? makeAssistantTab()
            // The Data pane comes from the application, which puts it in with setTabContent.
            : new QWidget;
        content->setObjectName(value);
        const int index = m_tabs->addTab(
            content, SymbolIcon::paletteIcon(QLatin1String(choice.icon), palette()), QLatin1String(choice.title));
        // The tab carries its preference value, so the change handler and setTabContent can go
        // from index to value without the table.
        m_tabs->tabBar()->setTabData(index, value);
    }
    // This has to come before the connection below: the first addTab already makes a tab current,
    // and a connected handler would then overwrite the stored choice before it was read.
    showSelectedTab();
    connect(m_tabs, &QTabWidget::currentChanged, this,
        [this](int index) { setPreference(kSelectedTabKey, m_tabs->tabBar()->tabData(index).toString()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
}

void SettingsView::showSelectedTab()
{
    // A stored value that names no tab opens General.
    const int stored = int(tabValues().indexOf(selectedTab()));
    // indexOf gives -1 for an unknown value, which max turns into 0. When this runs after
    // construction, an actual change of tab also passes through the handler and is stored.
    m_tabs->setCurrentIndex(std::max(0, stored));
}

QWidget* SettingsView::makeAssistantTab()
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The controls inside take the keys and scroll themselves into view; the area is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(new ClaudeSettingsView(m_environment.claudeSettings()));
    return scroll;
}

QWidget* SettingsView::makeLibraryTab()
{
    // Without a library the tab stays empty for good.
    if (!m_environment.database() || !m_environment.importCenter())
        return new QWidget;
    return new LibrarySettingsView(m_environment.database(), *m_environment.importCenter(), m_environment.paths());
}

// On a match the tab widget takes over the content and the old page is deleted, so pointers to
// that page end here. If no tab carries the value, nothing happens and the content stays with the
// caller.
void SettingsView::setTabContent(const QString& value, QWidget* content)
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->tabBar()->tabData(i).toString() != value)
            continue;
        // Removing the tab makes another one current and discards its icon and title, so these are
        // read first and put back afterwards.
        const bool current = m_tabs->currentIndex() == i;
        QWidget* old = m_tabs->widget(i);
        const QIcon icon = m_tabs->tabIcon(i);
        const QString title = m_tabs->tabText(i);
        // Swapping the page must not count as the user choosing a tab.
        const QSignalBlocker blocker(m_tabs);
        m_tabs->removeTab(i);
        content->setObjectName(value);
        m_tabs->insertTab(i, content, icon, title);
        // The tab data went with the removed tab; without setting it again, choosing this tab
        // would store an empty value and a later setTabContent would not find it.
        m_tabs->tabBar()->setTabData(i, value);
        if (current)
            m_tabs->setCurrentIndex(i);
        // removeTab only detaches a page and does not delete it, so the old one is deleted here.
        delete old;
        return;
    }
}

QStringList SettingsView::tabValues()
{
    QStringList values;
    for (const TabChoice& choice : kTabs)
        values << QLatin1String(choice.value);
    return values;
}

QWidget* SettingsView::makeGeneralTab()
{
    auto* tab = new QWidget;
    auto* form = new QFormLayout(tab);

    m_copyFormat = new QComboBox(tab);
    m_copyFormat->setObjectName(QStringLiteral("copyFormat"));
    for (const CopyFormatChoice& choice : kCopyFormats)
        m_copyFormat->addItem(QString::fromUtf8(choice.label), QString::fromLatin1(choice.value));
    // A stored format that is not in the table gives -1 from findData and shows the first row,
    // without changing the preference.
    m_copyFormat->setCurrentIndex(std::max(0, m_copyFormat->findData(copyFormat())));
    // activated comes only from the user's choice, not from setCurrentIndex, so showing the stored
    // format writes nothing.
    connect(m_copyFormat, &QComboBox::activated, this,
        [this](int index) { setPreference(kCopyFormatKey, m_copyFormat->itemData(index).toString()); });
    form->addRow(QStringLiteral("Copy with Reference format"), m_copyFormat);

    const QString version = QStringLiteral(VERDANTH_VERSION);
    auto* versionLabel = new QLabel(version.isEmpty() ? QStringLiteral("\u2014") : version, tab);
    versionLabel->setObjectName(QStringLiteral("version"));
    form->addRow(QStringLiteral("Version"), versionLabel);

    auto* library = new QLabel(m_environment.paths().root(), tab);
    library->setObjectName(QStringLiteral("libraryPath"));
    // Selectable, so that the path can be copied.
    library->setTextInteractionFlags(Qt::TextSelectableByMouse);
    library->setWordWrap(true);
    form->addRow(QStringLiteral("Library"), library);
    form->addRow(new UpdateSettingsSection(UpdateController::shared(), tab));
    return tab;
}

QWidget* SettingsView::makeReaderTab()
{
    ReaderSettingsStore& store = m_environment.readerSettings();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* tab = new QWidget;
    auto* column = new QVBoxLayout(tab);

    auto* theme = new QGroupBox(QStringLiteral("Theme"), tab);
    auto* themeForm = new QFormLayout(theme);
    m_appearance = new QComboBox(theme);
    m_appearance->setObjectName(QStringLiteral("appearance"));
    // The items carry no data: a row's index is its index in allModes(), and the theme boxes use
    // allThemes() in the same way. The handlers and refreshReader depend on that order, so sorting
    // or filtering a box would select wrong values.
    for (AppearanceMode mode : ReaderAppearance::allModes())
        m_appearance->addItem(capitalised(ReaderAppearance::rawValue(mode)));
    m_lightTheme = new QComboBox(theme);
    m_lightTheme->setObjectName(QStringLiteral("lightTheme"));
    m_darkTheme = new QComboBox(theme);
    m_darkTheme->setObjectName(QStringLiteral("darkTheme"));
    for (ReaderTheme t : ReaderAppearance::allThemes()) {
        m_lightTheme->addItem(ReaderAppearance::displayName(t));
        m_darkTheme->addItem(ReaderAppearance::displayName(t));
    }
    themeForm->addRow(QStringLiteral("Appearance"), m_appearance);
    themeForm->addRow(QStringLiteral("Light theme"), m_lightTheme);
    themeForm->addRow(QStringLiteral("Dark theme"), m_darkTheme);
    // Capturing the reference by reference binds to the store object itself, not to the local
    // name, so the handler stays valid after this method returns for as long as the environment's
    // store lives.
    connect(m_appearance, &QComboBox::activated, this,
        [&store](int i) { store.update([&](ReaderSettings& s) { s.appearance = ReaderAppearance::allModes()[i]; }); });
    connect(m_lightTheme, &QComboBox::activated, this,
        [&store](int i) { store.update([&](ReaderSettings& s) { s.lightTheme = ReaderAppearance::allThemes()[i]; }); });
    connect(m_darkTheme, &QComboBox::activated, this,
        [&store](int i) { store.update([&](ReaderSettings& s) { s.darkTheme = ReaderAppearance::allThemes()[i]; }); });
    column->addWidget(theme);

    auto* preset = new QGroupBox(QStringLiteral("Preset"), tab);
    auto* presetForm = new QFormLayout(preset);
    m_preset = new QComboBox(preset);
    m_preset->setObjectName(QStringLiteral("preset"));
    presetForm->addRow(QStringLiteral("Preset"), m_preset);
    connect(m_preset, &QComboBox::activated, this, [this, &store](int i) {
        // "Custom" names no preset, so applying it changes nothing.
        const QString id = m_preset->itemData(i).toString();
        store.update([&](ReaderSettings& s) { s.apply(id); });
        // Choosing "Custom" changes no setting, so this call puts the box back on the preset in
        // use. It also clears and refills the box, which is why the id is copied out first.
        refreshReader();
    });
    column->addWidget(preset);

    auto* typography = new QGroupBox(QStringLiteral("Typography"), tab);
    auto* typographyColumn = new QVBoxLayout(typography);
    typographyColumn->addWidget(new ReaderCustomizeForm(&store, typography));
    column->addWidget(typography);

    auto* books = new QGroupBox(QStringLiteral("Books"), tab);
    auto* booksColumn = new QVBoxLayout(books);
    m_deuterocanon = new QCheckBox(QStringLiteral("Show deuterocanonical books"), books);
    m_deuterocanon->setObjectName(QStringLiteral("showDeuterocanon"));
    // Unlike activated, toggled also fires when code sets the box, so refreshReader must block it
    // to avoid writing back to the store.
    connect(m_deuterocanon, &QCheckBox::toggled, this,
        [&store](bool on) { store.update([&](ReaderSettings& s) { s.showDeuterocanon = on; }); });
    booksColumn->addWidget(m_deuterocanon);
    column->addWidget(books);
    column->addStretch();

    connect(&store, &ReaderSettingsStore::settingsChanged, this, &SettingsView::refreshReader);
    refreshReader();
    scroll->setWidget(tab);
    return scroll;
}

// Runs once while the tab is built and again after each settingsChanged, so a change made
// elsewhere shows here too. The five reader controls must exist before the first call.
void SettingsView::refreshReader()
{
    const ReaderSettings& s = m_environment.readerSettings().settings();
    // The blockers last until the method returns, which covers the rebuilding of the preset list
    // as well.
    const QSignalBlocker a(m_appearance), l(m_lightTheme), d(m_darkTheme), p(m_preset), b(m_deuterocanon);
    m_appearance->setCurrentIndex(int(ReaderAppearance::allModes().indexOf(s.appearance)));
    m_lightTheme->setCurrentIndex(int(ReaderAppearance::allThemes().indexOf(s.lightTheme)));
    m_darkTheme->setCurrentIndex(int(ReaderAppearance::allThemes().indexOf(s.darkTheme)));
    // The list is refilled each time because the settings supply the presets and may hold
    // different ones than before. "Custom" goes first with an empty id, so index 0 means that no
    // preset is in use.
    m_preset->clear();
    m_preset->addItem(QStringLiteral("Custom"), QString());
    for (const ReaderPreset& preset : s.allPresets())
        m_preset->addItem(preset.name, preset.id);
    // A presetId naming no preset (a deleted one) shows as "Custom".
    m_preset->setCurrentIndex(s.presetId ? std::max(0, m_preset->findData(*s.presetId)) : 0);
    m_deuterocanon->setChecked(s.showDeuterocanon);
}

QString SettingsView::selectedTab()
{
    return preference(kSelectedTabKey, QStringLiteral("general")).toString();
}

// Returns the stored text unchecked, so a caller may get a value that is not in kCopyFormats.
QString SettingsView::copyFormat()
{
    return preference(kCopyFormatKey, QStringLiteral("plain")).toString();
}
