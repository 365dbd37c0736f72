/*
 * Checks that the notifier posts end-of-job notices to the desktop notification service over the
 * session bus. A fake service is registered on a bus connection of its own and records each Notify
 * call it receives. The fake lives on the test thread, so the notifier's calls reach it only while
 * `spin` runs the event loop. Each test registers the object before claiming the service name, and
 * releases the name and disconnects at the end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QVariantMap>

#include "app/DBusNotifier.h"
#include "app/Globals.h"
#include "engine/Notices.h"

namespace lv {
namespace {

// A notification service of our own on the session bus, recording what is posted.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify call as received; only the sender's name, summary and body are kept, and the
    // other arguments are dropped.
    struct Posted {
        QString app, summary, body;
    };
    std::vector<Posted> posted;

public slots:
    // Exported through ExportAllSlots; the returned id is the count posted so far, so the first
    // call answers 1, the second 2.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        posted.push_back({app, summary, body});
        return uint(posted.size());
    }
};

// The plain run has no session bus and skips these; the run on a private bus must have one.
bool onPrivateBusRun()
{
    // When this is set, a missing session bus fails the test instead of skipping it.
    return qEnvironmentVariableIsSet("LOCKVANE_TEST_PRIVATE_BUS");
}

// Runs the event loop for `ms` milliseconds in slices of at most 10 ms, so D-Bus calls and replies
// queued for this thread are handled.
void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(DBusNotifier, PostsTheFourEndOfJobNamesToTheServiceAndNothingElse)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        ASSERT_FALSE(onPrivateBusRun()) << "the private session bus cannot be reached";
        GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    }
    // A named connection separate from the default session connection, so the test can release the
    // name and disconnect it by name at the end.
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
    ASSERT_TRUE(service.isConnected());
    FakeNotificationService fake;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
    // Claimed after the object is registered, so a call that arrives as soon as the name is owned
    // finds the object.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DBusNotifier notifier;
    Globals globals;
    globals.setNotifier(&notifier);
    // Six names go in but four posts are expected: the two "Started" names give none, and the rest
    // keep their order, Encryption Finished at index 0 through Decryption Error at index 3.
    for (std::string_view name : {Notices::EncryptionStarted, Notices::EncryptionFinished, Notices::DecryptionStarted,
                                  Notices::DecryptionFinished, Notices::EncryptionError, Notices::DecryptionError})
        globals.PostGrowl(name);
    spin(500);

    ASSERT_EQ(fake.posted.size(), 4u);
    EXPECT_EQ(fake.posted[0].app, "Lockvane");
    EXPECT_EQ(fake.posted[0].summary, "Encryption Finished!");
    EXPECT_EQ(fake.posted[0].body, "Your encryption has finished successfully.");
    EXPECT_EQ(fake.posted[1].summary, "Decryption Finished!");
    EXPECT_EQ(fake.posted[2].summary, "Encryption Error!");
    EXPECT_EQ(fake.posted[3].body, "An error was encountered during the decryption process.");

    // Without a service nothing is posted and nothing fails.
    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    // Lets the release of the name take effect before the next post.
    spin(100);
    globals.PostGrowl(Notices::EncryptionFinished);
    spin(200);
    // Still four: with no owner of the name, the post reaches nothing and the test goes on.
    EXPECT_EQ(fake.posted.size(), 4u);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
}

TEST(DBusNotifier, WorkersMayPostFromTheirThreads)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        ASSERT_FALSE(onPrivateBusRun()) << "the private session bus cannot be reached";
        GTEST_SKIP() << "no session bus";
    }
    // A different connection name, so it cannot collide with the first test's connection.
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-2"));
    FakeNotificationService fake;
    service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake, QDBusConnection::ExportAllSlots);
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    DBusNotifier notifier;
    // Posted from a thread without an event loop; it must still reach the service once the main
    // thread spins.
    std::thread worker([&] { Notices::post(&notifier, Notices::DecryptionFinished); });
    worker.join();
    spin(500);
    ASSERT_EQ(fake.posted.size(), 1u);
    EXPECT_EQ(fake.posted[0].summary, "Decryption Finished!");
    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-2"));
}

} // namespace
} // namespace lv

#include "DBusNotifierTest.moc"
