// Showing the typography form's font picker on a desktop with hundreds of font families: from building the
// form to the picker's list painted on screen. The families are copies of one installed font, renamed, in a
// fontconfig folder of the bench's own, so the count does not depend on the machine.
#include "BenchMain.h"

#include "Features/Reader/ReaderCustomizeForm.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QtEndian>

#include <cstdio>

namespace {

constexpr int kFamilies = 500;

QByteArray utf16be(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xff));
    }
    return out;
}

// The font with a new 'name' table naming it `family`: the table is appended and its directory entry moved
// there. FreeType does not check table checksums, so those stay as they were.
QByteArray renamedFont(const QByteArray& font, const QString& family)
{
    const QString postscript = QString(family).remove(QLatin1Char(' '));
    const QList<QPair<quint16, QString>> names { { 1, family }, { 2, QStringLiteral("Regular") }, { 4, family },
        { 6, postscript } };
    QByteArray records;
    QByteArray strings;
    auto put16 = [](QByteArray& to, quint16 v) {
        to.append(char(v >> 8));
        to.append(char(v & 0xff));
    };
    for (const auto& [id, text] : names) {
        const QByteArray encoded = utf16be(text);
        for (quint16 v :
            { quint16(3), quint16(1), quint16(0x0409), id, quint16(encoded.size()), quint16(strings.size()) })
            put16(records, v);
        strings += encoded;
    }
    QByteArray table;
    put16(table, 0);
    put16(table, quint16(names.size()));
    put16(table, quint16(6 + records.size()));
    table += records + strings;

    QByteArray out = font;
    while (out.size() % 4)
        out.append('\0');
    const quint32 offset = quint32(out.size());
    out += table;
    const int tables = qFromBigEndian<quint16>(font.constData() + 4);
    for (int i = 0; i < tables; ++i) {
        char* record = out.data() + 12 + 16 * i;
        if (QByteArray(record, 4) == "name") {
            qToBigEndian<quint32>(offset, record + 8);
            qToBigEndian<quint32>(quint32(table.size()), record + 12);
        }
    }
    return out;
}

// The smallest TrueType font installed, the seed of the renamed copies.
QString smallestTrueType()
{
    QString best;
    qint64 bestSize = 0;
    QDirIterator it(
        QStringLiteral("/usr/share/fonts"), { QStringLiteral("*.ttf") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.size() > 20000 && (best.isEmpty() || info.size() < bestSize)) {
            best = info.filePath();
            bestSize = info.size();
        }
    }
    return best;
}

// A fontconfig setup with the system's fonts and kFamilies more; set before the application starts.
void provideFamilies(const QString& folder)
{
    QFile seedFile(smallestTrueType());
    if (!seedFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no TrueType font installed to copy\n");
        std::exit(1);
    }
    const QByteArray seed = seedFile.readAll();
    for (int i = 0; i < kFamilies; ++i) {
        QFile copy(folder + QStringLiteral("/family%1.ttf").arg(i));
        copy.open(QIODevice::WriteOnly);
        copy.write(renamedFont(seed, QStringLiteral("Bench Family %1").arg(i, 3, 10, QLatin1Char('0'))));
    }
    QFile conf(folder + QStringLiteral("/fonts.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                              "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n<dir>%1</dir>\n"
                              "<cachedir>%1/cache</cachedir>\n</fontconfig>\n")
                   .arg(folder)
                   .toUtf8());
    qputenv("FONTCONFIG_FILE", conf.fileName().toLocal8Bit());
}

class PaintSpy : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void BM_FontPickerShown(benchmark::State& state)
{
    ReaderSettingsStore store(nullptr);
    int families = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ReaderCustomizeForm form(&store);
        form.show();
        auto* picker = form.findChild<QComboBox*>(QStringLiteral("font"));
        PaintSpy spy;
        picker->view()->viewport()->installEventFilter(&spy);
        picker->showPopup();
        QElapsedTimer guard;
        guard.start();
        while (!spy.painted && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!spy.painted)
            state.SkipWithError("the font list was never painted");
        families = picker->count();
        picker->hidePopup();
    }
    state.counters["entries"] = families;
}

} // namespace

BENCHMARK(BM_FontPickerShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv)
{
    QTemporaryDir fonts;
    BenchRun::removeAtEnd(fonts.path());
    provideFamilies(fonts.path());
    return runBenchmarks<QApplication>(argc, argv);
}
