#pragma once
// A session bus of the test's own (dbus-daemon), on which a stand-in for a
// desktop service (the portal, KWin) registers. It starts no service itself,
// so the machine's real ones never answer in a stand-in's place, and once
// started it is the process's session bus (DBUS_SESSION_BUS_ADDRESS).
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtDebug>

class PrivateBus
{
public:
    ~PrivateBus() { stop(); }

    // Whether dbus-daemon is installed (a test without it: SKIP_OR_FAIL_IN_CI
    // from missingtool.h).
    static bool installed() { return !daemon().isEmpty(); }

    [[nodiscard]] bool start()
    {
        if (!m_dir.isValid()) {
            qWarning("no folder for the bus's socket");
            return false;
        }
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            qWarning("cannot write the bus's configuration");
            return false;
        }
        config.write(QStringLiteral("<busconfig><type>session</type><auth>EXTERNAL</auth>"
                                    "<listen>unix:dir=%1</listen>"
                                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                    "</policy></busconfig>\n")
                         .arg(m_dir.path())
                         .toUtf8());
        config.close();
        m_process.start(daemon(), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                   QStringLiteral("--print-address=1")});
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(5000)) {
            qWarning("dbus-daemon did not start");
            return false;
        }
        m_address = m_process.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(3000);
    }

    QString address() const { return QString::fromLatin1(m_address); }

private:
    static QString daemon() { return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")); }

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_address;
};
