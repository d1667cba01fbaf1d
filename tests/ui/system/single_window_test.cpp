/*
 * Checks how a later start of the program hands its files to the window that is already open, from
 * the byte format up to two real processes. Messages are encoded and decoded first, then the
 * socket's folder and name are chosen, then SingleWindow objects talk over a socket in a temporary
 * folder. The listening side needs the event loop of the test's thread, so hand-overs run on a
 * second thread while this one waits in qWaitFor. The tests from the socket folder onwards are
 * built on systems other than Windows.
 */
#include "ui/system/single_window.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/support/window_fixture.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Gives the four bytes of a number, highest first: 5 becomes 00 00 00 05 and 258 becomes 00 00 01
// 02. Building messages by hand lets a test state counts and lengths that do not fit the data.
QByteArray number(std::uint32_t value) {
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(static_cast<char>((value >> shift) & 0xFF));
    }
    return out;
}

TEST(HandedPaths, AListOfAbsolutePathsComesThroughByteForByte) {
    // An empty list is a valid message too. The last list holds the single bytes EB and E9, which
    // are not valid UTF-8 here: file names are plain bytes outside Windows, and a detour through
    // text could change them.
    std::vector<Paths> lists = {
        {},
        {"/home/zoë/Pictures/IMG 0001.JPG", "/home/zoë/Shoot"},
#if !defined(_WIN32)
        {fs::path(std::string("/home/zo\xEB/caf\xE9.jpg"))},
#endif
    };
    for (const Paths& paths : lists) {
        SCOPED_TRACE(paths.size());
        const QByteArray message = ui::encode_paths(paths);
        const ui::DecodedPaths decoded = ui::decode_paths(message);
        EXPECT_EQ(decoded.state, ui::Decoded::Complete);
        EXPECT_EQ(decoded.paths, paths);
        // Every shorter part of it is a message still on its way.
        for (qsizetype cut = 0; cut < message.size(); ++cut) {
            // Starts at no bytes at all. A cut message has to read as Incomplete and not Invalid,
            // or a receiver would drop a sender whose bytes arrive in pieces.
            ASSERT_EQ(ui::decode_paths(message.left(cut)).state, ui::Decoded::Incomplete) << cut;
        }
    }
}

TEST(HandedPaths, AnythingButSuchAListIsRefusedWhole) {
    const QByteArray header = QByteArrayLiteral("QVPATHS1");
    // One well-formed entry: the length 5, then the five bytes of "/a.jp". It stands before the
    // faulty part in two cases, so a good start must not save the message.
    const QByteArray good = number(5) + QByteArrayLiteral("/a.jp");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The two cases above a limit announce one too many and send nothing more; they must be
    // Invalid at once, not Incomplete, so that nobody waits for the rest. The NUL case passes its
    // size of 4, as the text would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {"another header", QByteArrayLiteral("QVPATHS2") + number(0)},
        {"a command", QByteArrayLiteral("rm -rf /")},
        {"too many paths", header + number(ui::MAX_HANDED_PATHS + 1)},
        {"an empty path", header + number(2) + good + number(0)},
        {"a path too long", header + number(1) + number(ui::MAX_HANDED_PATH_BYTES + 1)},
        {"a NUL byte", header + number(1) + number(4) + QByteArray("/a\0b", 4)},
        {"a relative path", header + number(1) + number(5) + QByteArrayLiteral("a.jpg")},
        {"bytes after the list", header + number(1) + good + QByteArrayLiteral("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::decode_paths(c.bytes).state, ui::Decoded::Invalid);
    }
}

#if !defined(_WIN32)
TEST(WindowSocket, ItsFolderIsTheUsersOwnAndClosedToOthers) {
    TempDir dir;
    const unsigned me = getuid();
    const fs::path runtime = dir / "runtime";
    const fs::path temporary = dir / "tmp";
    // For user 1000 this is "quorvel-1000" in the temporary folder.
    const fs::path own = temporary / ("quorvel-" + std::to_string(me));
    fs::create_directories(runtime);
    fs::create_directories(temporary);
    // symlink_status looks at the entry itself and does not follow a link, so the mode read is
    // that of the path named.
    const auto mode = [](const fs::path& path) {
        return fs::symlink_status(path).permissions() & fs::perms::mask;
    };

    fs::permissions(runtime, fs::perms::owner_all);
    // A runtime folder open to its owner alone is taken as it is, and no folder is made in the
    // temporary one.
    EXPECT_EQ(ui::private_socket_folder(runtime, temporary, me), runtime);
    EXPECT_FALSE(fs::exists(own));

    // A runtime folder that others may write to, none, or a relative one: a folder of the
    // user's own in the temporary folder, made for the purpose.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    for (const fs::path& given : {runtime, fs::path(), fs::path("runtime")}) {
        SCOPED_TRACE(given.string());
        EXPECT_EQ(ui::private_socket_folder(given, temporary, me), own);
        EXPECT_EQ(mode(own), fs::perms::owner_all);
    }
    // The open runtime folder is passed over, and its permissions must be left as they were.
    EXPECT_EQ(mode(runtime), fs::perms::all) << "the runtime folder is not the program's";

    // The user's own folder left open to others is closed first.
    fs::permissions(own, fs::perms::all);
    EXPECT_EQ(ui::private_socket_folder({}, temporary, me), own);
    EXPECT_EQ(mode(own), fs::perms::owner_all);

    // Another user's folders under those names (here: the user's own, seen as another user's),
    // a link in its place, or a file: no folder at all.
    EXPECT_EQ(ui::private_socket_folder(runtime, temporary, me + 1), std::nullopt);
    fs::remove(own);
    fs::create_symlink(runtime, own);
    // Closes the link's target to others, so the refusal below is due to the link and not to what
    // it points to.
    fs::permissions(runtime, fs::perms::owner_all);
    EXPECT_EQ(ui::private_socket_folder({}, temporary, me), std::nullopt);
    // Removes the link and leaves its target in place.
    fs::remove(own);
    std::ofstream(own).put('x');
    EXPECT_EQ(ui::private_socket_folder({}, temporary, me), std::nullopt);
}

// Wayland's name wins when both are set. Of an X11 display the screen number is dropped, so ":0"
// and ":0.0" both give "x11-0" and share a window, while ":1" gives "x11-1". Slashes become
// underscores, because the result is part of a file name.
TEST(WindowSocket, ItsNameTellsTheDesktopsOfOneUserApart) {
    struct Case {
        const char* wayland;
        const char* x11;
        const char* part;
    };
    for (const Case& c :
         {Case{"wayland-0", ":0", "wayland-0"}, Case{"", ":0", "x11-0"}, Case{"", ":0.0", "x11-0"},
          Case{"", ":1", "x11-1"}, Case{"", "localhost:10.0", "x11-localhost-10"},
          Case{"/run/user/1/wayland-1", "", "_run_user_1_wayland-1"}, Case{"", "", ""}}) {
        SCOPED_TRACE(std::string(c.wayland) + " " + c.x11);
        EXPECT_EQ(ui::display_name_part(c.wayland, c.x11), c.part);
    }
}

class SingleWindowTest : public ::testing::Test {
  protected:
    // Lies in the test's own folder, so a Quorvel window open on the same desktop is not reached.
    QString socket() const { return QString::fromStdString((folder_ / "window").string()); }

    // Hands the paths over from another thread, as a later start would, while this one runs
    // the window's event loop; the result of the hand-over.
    bool hand_over_from_elsewhere(const Paths& paths, int timeout_ms = 3000) {
        const ui::SingleWindow later(socket());
        // The hand-over waits for an answer that the window can give only from this thread's event
        // loop; called directly, it would run out of time. The lambda refers to locals, which is
        // sound because get() below waits for the thread to end.
        std::future<bool> handed =
            std::async(std::launch::async, [&] { return later.hand_over(paths, timeout_ms); });
        // Asks with a wait of zero, so the event loop goes on between the checks. Ten seconds
        // leave room for the three that a hand-over takes at most by default.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            10000));
        return handed.get();
    }

    TempDir folder_;
};

TEST_F(SingleWindowTest, ALaterStartHandsItsPathsToTheWindowThatListens) {
    ui::SingleWindow window(socket());
    std::vector<Paths> received;
    ASSERT_TRUE(window.listen([&](const Paths& paths) { received.push_back(paths); }));

    const Paths paths = {"/photos/a.jpg", "/photos/Shoot 2025"};
    EXPECT_TRUE(hand_over_from_elsewhere(paths));
    // The answer may reach the sender before the callback has run, so the list is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], paths);
    EXPECT_TRUE(hand_over_from_elsewhere({}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }));
    EXPECT_TRUE(received[1].empty()) << "a start without paths brings the window forward";

    // Whatever else connects is let go, and the window goes on listening.
    QLocalSocket stranger;
    stranger.connectToServer(socket());
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write("echo hello; rm -rf ~\n");
    stranger.flush();
    // The bytes do not begin with the header, so the window closes the connection, and received
    // stays at two lists.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(received.size(), 2U);
    EXPECT_TRUE(hand_over_from_elsewhere({"/photos/b.png"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }));
}

TEST_F(SingleWindowTest, ANewStartBecomesTheWindowWhenNoneAnswers) {
    // Nothing there.
    EXPECT_FALSE(hand_over_from_elsewhere({"/a.jpg"}));

    // The socket of a window that ended abruptly: the file is there, nothing listens.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = socket().toStdString();
    // The address was zeroed and one byte is held back, so the name ends in a NUL, which copy does
    // not add itself.
    name.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // bind makes the socket file, and closing the descriptor leaves it behind; as listen was not
    // called, a connection is refused.
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    EXPECT_FALSE(hand_over_from_elsewhere({"/a.jpg"}));
    {
        // Has to take the place of the stale file. The block ends this window before the next
        // server listens under the same name.
        ui::SingleWindow window(socket());
        EXPECT_TRUE(window.listen([](const Paths&) {}));
        EXPECT_TRUE(hand_over_from_elsewhere({"/a.jpg"}));
    }

    // A window that takes the connection but never answers.
    QLocalServer hung;
    ASSERT_TRUE(hung.listen(socket()));
    // The connection succeeds but no answer comes, so the sender gives up after 300 ms and reports
    // false.
    EXPECT_FALSE(hand_over_from_elsewhere({"/a.jpg"}, 300));
    ui::SingleWindow window(socket());
    std::vector<Paths> received;
    // Takes the name over while the hung server still exists; the next hand-over must reach this
    // window.
    EXPECT_TRUE(window.listen([&](const Paths& paths) { received.push_back(paths); }));
    EXPECT_TRUE(hand_over_from_elsewhere({"/b.jpg"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }));
}

// The program itself: a second start hands its files, relative ones too, to the first and ends.
TEST_F(SingleWindowTest, TheWindowProgramTakesFilesFromALaterStart) {
    const fs::path home = folder_ / "home";
    const fs::path photos = folder_ / "photos";
    const fs::path runtime = folder_ / "runtime";
    fs::create_directories(home);
    fs::create_directories(photos);
    fs::create_directories(runtime);
    // A runtime folder open to others would be passed over, and the socket file would not be where
    // the test looks.
    fs::permissions(runtime, fs::perms::owner_all);
    write_jpeg(photos / "a.jpg", 20, 20);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Without a Wayland name, ":7" gives the part "x11-7" at the end of the socket's file name.
    // The offscreen platform needs no such display to exist.
    environment.insert("DISPLAY", ":7");
    environment.remove("WAYLAND_DISPLAY");
    const fs::path socket_file = runtime / "quorvel-window-x11-7";

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QUORVEL_WINDOW_EXE, {});
    ASSERT_TRUE(first.waitForStarted());
    // The socket file is the sign that the first program listens; a second one started earlier
    // could become the window itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(socket_file); }, 30000));

    QProcess second;
    second.setProcessEnvironment(environment);
    // "a.jpg" means something in this folder only, so the second program has to make the path
    // absolute before handing it over.
    second.setWorkingDirectory(QString::fromStdString(photos.string()));
    second.start(QUORVEL_WINDOW_EXE, {"a.jpg", "missing.jpg"});
    ASSERT_TRUE(second.waitForFinished(30000));
    // One missing file does not make the start fail: it is named on standard error as it was
    // typed, and the other is handed over.
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError().toStdString(),
              "quorvel: missing.jpg: No such file or directory\n");

    const fs::path settings = home / ".quorvel" / "settings.json";
    const std::string listed = (photos / "a.jpg").string();
    // The second program may end before the first has stored its list, so the settings are read
    // again until the full path appears in quotes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return fs::exists(settings) &&
                   read_bytes(settings).find("\"" + listed + "\"") != std::string::npos;
        },
        30000))
        << "the first window lists it";
    EXPECT_EQ(first.state(), QProcess::Running);
    // Ends the program without a normal close, then waits until it is gone before its process
    // object and folders are removed.
    first.kill();
    first.waitForFinished();
}
#endif

}  // namespace
}  // namespace quorvel::testing
