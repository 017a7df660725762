// verdanth-release: makes a signed release of a build and prints the update feed that announces it.
#include "ReleaseTool/ReleaseBuilder.h"
#include "ReleaseTool/ReleaseKey.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// Set by the signal handler and read by the run through Options::interrupted. It has static
// storage, so the pointer stays valid as long as the run needs it.
std::atomic_bool interrupted { false };

// Ctrl+C, a closed terminal or `kill` ends the run at its next step, which removes the hidden work folder; a
// second signal ends it at once.
void stopOnSignals()
{
    struct sigaction action {};
    // A signal handler may do very little, so this one only stores a flag. The lambda captures
    // nothing, which is what lets it convert to the plain function pointer sa_handler needs.
    action.sa_handler = [](int) { interrupted.store(true); };
    // Puts back the default action, which ends the process, for the signal just delivered; the
    // other two keep the handler until they arrive themselves. SA_RESTART is left out, so a
    // blocking system call can return early with EINTR.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Installs a build into a release tree, zips it as one folder, signs the archive with the release key and "
        "prints the update feed that announces it. Start with --new-key to make the release key."));
    parser.addHelpOption();
    const QCommandLineOption buildDir(
        QStringLiteral("build-dir"), QStringLiteral("The CMake build folder."), QStringLiteral("folder"));
    const QCommandLineOption buildNumber(
        QStringLiteral("build-number"), QStringLiteral("The release's build number."), QStringLiteral("n"));
    const QCommandLineOption key(QStringLiteral("key"),
        QStringLiteral("The release key's secret half (Base64), kept outside the repository."), QStringLiteral("file"));
    const QCommandLineOption output(
        QStringLiteral("output"), QStringLiteral("Where the tree and the archive go."), QStringLiteral("folder"));
    const QCommandLineOption url(QStringLiteral("url"),
        QStringLiteral("The archive's address in the feed (default: its name, beside the feed)."),
        QStringLiteral("url"));
    const QCommandLineOption version(
        QStringLiteral("version"), QStringLiteral("The version (default: this build's)."), QStringLiteral("version"));
    const QCommandLineOption notes(
        QStringLiteral("notes"), QStringLiteral("A Markdown file of release notes."), QStringLiteral("file"));
    const QCommandLineOption minimum(QStringLiteral("minimum-glibc"),
        QStringLiteral("The lowest glibc the release runs on (default: this machine's)."), QStringLiteral("version"));
    const QCommandLineOption feedFile(
        QStringLiteral("feed"), QStringLiteral("Also write the feed to this file."), QStringLiteral("file"));
    const QCommandLineOption otherKey(QStringLiteral("allow-other-key"),
        QStringLiteral("Sign although the build was configured with another public key (copies built with that key "
                       "will refuse the release)."));
    const QCommandLineOption newKey(QStringLiteral("new-key"),
        QStringLiteral("Write a new release key's secret half to this file (never over an existing one) and print its "
                       "public half, the value of VERDANTH_RELEASE_PUBLIC_KEY."),
        QStringLiteral("file"));
    parser.addOptions({ buildDir, buildNumber, key, output, url, version, notes, minimum, feedFile, otherKey, newKey });
    // Ends the program itself for --help, an unknown option or an option without its value, so the
    // code below sees only well-formed arguments.
    parser.process(app);
    // Handled before the required options are checked, so --new-key works alone; other options
    // given with it have no effect.
    if (parser.isSet(newKey)) {
        const Result<QByteArray> publicKey = ReleaseKey::generate(parser.value(newKey));
        if (!publicKey) {
            std::fprintf(stderr, "verdanth-release: %s\n", qPrintable(publicKey.error().message));
            return 1;
        }
        // The advice goes to stderr and the bare key to stdout, so a script can capture the key by
        // itself.
        std::fprintf(stderr,
            "verdanth-release: wrote the secret half to %s (readable by you only; keep it out of the repository).\n"
            "Configure builds with -DVERDANTH_RELEASE_PUBLIC_KEY=%s\n",
            qPrintable(parser.value(newKey)), publicKey->toBase64().constData());
        std::printf("%s\n", publicKey->toBase64().constData());
        return 0;
    }
    // Status 2 marks a wrong command line, while 1 marks a run that failed. The loop stops at the
    // first missing option and names only that one.
    for (const QCommandLineOption* required : { &buildDir, &buildNumber, &key, &output }) {
        if (!parser.isSet(*required)) {
            std::fprintf(stderr, "verdanth-release: --%s is required\n", qPrintable(required->names().first()));
            return 2;
        }
    }
    ReleaseBuilder::Options options;
    options.buildDir = parser.value(buildDir);
    options.outputDir = parser.value(output);
    // value() gives an empty string for an option that was not set. For the version, url, minimum
    // glibc and feed file, that is what Options takes as "use the default" or "none".
    options.version = parser.value(version);
    options.build = parser.value(buildNumber);
    options.secretKeyFile = parser.value(key);
    options.url = parser.value(url);
    options.minimumOS = parser.value(minimum);
    options.feedFile = parser.value(feedFile);
    options.allowOtherKey = parser.isSet(otherKey);
    // Options carries the text of the notes, not their path, so the file is read here. One that
    // cannot be opened ends the program before make has started any work.
    if (parser.isSet(notes)) {
        QFile file(parser.value(notes));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "verdanth-release: could not read the release notes %s: %s\n",
                qPrintable(file.fileName()), qPrintable(file.errorString()));
            return 1;
        }
        options.notes = QString::fromUtf8(file.readAll());
    }
    // The flag is handed over before the handlers are installed. Until stopOnSignals runs, Ctrl+C
    // still ends the program at once, which is fine as make has created nothing yet.
    options.interrupted = &interrupted;
    stopOnSignals();
    const auto release = ReleaseBuilder::make(options);
    if (!release) {
        std::fprintf(stderr, "verdanth-release: %s\n", qPrintable(release.error().message));
        return 1;
    }
    // Only the feed goes to stdout and errors go to stderr, so the output can be redirected
    // straight into a feed file, and a failed make leaves it empty. fwrite takes the length from
    // the array and adds no newline.
    const QByteArray feed = ReleaseBuilder::feed(release->entry);
    std::fwrite(feed.constData(), 1, size_t(feed.size()), stdout);
    return 0;
}
