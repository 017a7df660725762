#include "Features/Settings/SettingsView.h"

#include "Features/Environment/AppEnvironment.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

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

const CopyFormatChoice kCopyFormats[] = {
    { "plain", "“text” — John 3:16 (WEB)" },
    { "referenceFirst", "John 3:16 (WEB) text" },
    { "markdown", "Markdown blockquote" },
    { "verseNumbers", "With verse numbers" },
};

} // namespace

SettingsView::SettingsView(AppEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_environment(environment)
{
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    const int general = m_tabs->addTab(makeGeneralTab(), QStringLiteral("General"));
    m_tabs->tabBar()->setTabData(general, QStringLiteral("general"));
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->tabBar()->tabData(i).toString() == selectedTab())
            m_tabs->setCurrentIndex(i);
    }
    connect(m_tabs, &QTabWidget::currentChanged, this,
        [this](int index) { setPreference(kSelectedTabKey, m_tabs->tabBar()->tabData(index).toString()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
}

QWidget* SettingsView::makeGeneralTab()
{
    auto* tab = new QWidget;
    auto* form = new QFormLayout(tab);

    m_copyFormat = new QComboBox(tab);
    m_copyFormat->setObjectName(QStringLiteral("copyFormat"));
    for (const CopyFormatChoice& choice : kCopyFormats)
        m_copyFormat->addItem(QString::fromUtf8(choice.label), QString::fromLatin1(choice.value));
    m_copyFormat->setCurrentIndex(std::max(0, m_copyFormat->findData(copyFormat())));
    connect(m_copyFormat, &QComboBox::activated, this,
        [this](int index) { setPreference(kCopyFormatKey, m_copyFormat->itemData(index).toString()); });
    form->addRow(QStringLiteral("Copy with Reference format"), m_copyFormat);

    form->addRow(QStringLiteral("Version"), new QLabel(QStringLiteral(VERDANTH_VERSION), tab));

    auto* library = new QLabel(m_environment.paths().root(), tab);
    library->setObjectName(QStringLiteral("libraryPath"));
    library->setTextInteractionFlags(Qt::TextSelectableByMouse);
    library->setWordWrap(true);
    form->addRow(QStringLiteral("Library"), library);
    return tab;
}

QString SettingsView::selectedTab()
{
    return preference(kSelectedTabKey, QStringLiteral("general")).toString();
}

QString SettingsView::copyFormat()
{
    return preference(kCopyFormatKey, QStringLiteral("plain")).toString();
}
