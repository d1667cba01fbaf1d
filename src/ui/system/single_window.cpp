/*
 * Hands the paths of a later start to the window already open, over a local socket named for the
 * user and, outside Windows, the display. The sender encodes its paths into one message and waits
 * for a short answer; the window collects the bytes of a connection until they decode, answers,
 * and passes the paths to its callback from the event loop. Both sides must build the same socket
 * name and share the message format. Handing over has to be tried before listening, because
 * listening takes over a name that is already in use.
 */
#include "ui/system/single_window.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "base/text.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quorvel::ui {

namespace {

namespace fs = std::filesystem;

const QByteArray MAGIC = QByteArrayLiteral("QVPATHS1");
const QByteArray ANSWER = QByteArrayLiteral("OK");

// A later start that connects and sends no whole message in this time is let go.
constexpr int CONNECTION_MILLISECONDS = 5000;

// Highest byte first, whatever the machine's own order: 258 becomes 0, 0, 1, 2.
void append_number(QByteArray& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

// False when the bytes end first.
bool read_number(const QByteArray& bytes, qsizetype& at, std::uint32_t& value) {
    // On failure neither `at` nor `value` has changed.
    if (bytes.size() - at < 4) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        // Where char is signed, a byte such as 0xFF would widen to -1 and overwrite the higher
        // bytes already read; the cast prevents that.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    at += 4;
    return true;
}

QByteArray path_bytes(const fs::path& path) {
#if defined(_WIN32)
    return QByteArray::fromStdString(base::path_to_utf8(path));
#else
    // File names here are plain bytes in no fixed encoding, so they travel unconverted and names
    // that are not UTF-8 survive.
    return QByteArray::fromStdString(path.native());
#endif
}

fs::path path_from_bytes(const QByteArray& bytes) {
#if defined(_WIN32)
    return base::path_from_utf8(bytes.toStdString());
#else
    return fs::path(bytes.toStdString());
#endif
}

// In a shared temporary folder, another user may have left a socket of their own under the
// name; it is neither talked to nor taken over.
bool owned_by_someone_else(const QString& socket_name) {
#if defined(_WIN32)
    (void)socket_name;
    return false;
#else
    struct stat status = {};
    // lstat looks at the entry itself, not at a link's target. When it fails, as for a missing
    // entry, nobody else is taken to own the name.
    if (lstat(QFile::encodeName(socket_name).constData(), &status) != 0) {
        return false;
    }
    return status.st_uid != getuid();
#endif
}

}  // namespace

// Layout: the magic, the number of paths, then a length and the bytes for each path. The single
// path "/a" gives 8 + 4 + 4 + 2 = 18 bytes; an empty list gives 12 and is still a complete
// message.
QByteArray encode_paths(const std::vector<fs::path>& paths) {
    QByteArray out = MAGIC;
    append_number(out, static_cast<std::uint32_t>(paths.size()));
    for (const fs::path& path : paths) {
        const QByteArray bytes = path_bytes(path);
        append_number(out, static_cast<std::uint32_t>(bytes.size()));
        out.append(bytes);
    }
    return out;
}

// Starts from the first byte at each call, so the caller passes everything received so far.
// Incomplete means more bytes may still complete the message; Invalid is final.
DecodedPaths decode_paths(const QByteArray& bytes) {
    if (bytes.size() < MAGIC.size()) {
        // No bytes or "QV" may still grow into the magic, while "QX" is refused at once.
        return {MAGIC.startsWith(bytes) ? Decoded::Incomplete : Decoded::Invalid, {}};
    }
    if (!bytes.startsWith(MAGIC) ||
        static_cast<std::size_t>(bytes.size()) > MAX_HANDED_MESSAGE_BYTES) {
        return {Decoded::Invalid, {}};
    }
    qsizetype at = MAGIC.size();
    std::uint32_t count = 0;
    if (!read_number(bytes, at, count)) {
        return {Decoded::Incomplete, {}};
    }
    if (count > MAX_HANDED_PATHS) {
        return {Decoded::Invalid, {}};
    }
    DecodedPaths decoded;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!read_number(bytes, at, length)) {
            return {Decoded::Incomplete, {}};
        }
        // Checked before the path's bytes are awaited, so an oversized length is refused now
        // instead of counting as incomplete.
        if (length == 0 || length > MAX_HANDED_PATH_BYTES) {
            return {Decoded::Invalid, {}};
        }
        if (bytes.size() - at < static_cast<qsizetype>(length)) {
            return {Decoded::Incomplete, {}};
        }
        const QByteArray text = bytes.mid(at, length);
        at += length;
        if (text.contains('\0')) {
            return {Decoded::Invalid, {}};
        }
        fs::path path = path_from_bytes(text);
        // A relative path would be resolved against this process's working folder, not the
        // sender's.
        if (!path.is_absolute()) {
            return {Decoded::Invalid, {}};
        }
        decoded.paths.push_back(std::move(path));
    }
    if (at != bytes.size()) {
        return {Decoded::Invalid, {}};
    }
    decoded.state = Decoded::Complete;
    return decoded;
}

#if !defined(_WIN32)

namespace {

// A folder itself (not a link to one) of `uid`'s that neither the group nor others may write
// to. `tighten`: one of the user's own folders with looser rights is closed to others first.
// The checks are made on the open folder, so that nothing can be swapped in between.
bool is_private_folder(const fs::path& folder, unsigned uid, bool tighten) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid;
    // Only write rights matter: 0755 passes unchanged, while 0775 is refused or, with `tighten`,
    // set to 0700 and read back to confirm it.
    if (ok && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ok = tighten && ::fchmod(descriptor, S_IRWXU) == 0 && ::fstat(descriptor, &status) == 0 &&
             (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }
    ::close(descriptor);
    return ok;
}

}  // namespace

std::optional<fs::path> private_socket_folder(const fs::path& runtime, const fs::path& temporary,
                                              unsigned uid) {
    if (!runtime.empty() && runtime.is_absolute() && is_private_folder(runtime, uid, false)) {
        return runtime;
    }
    if (temporary.empty()) {
        return std::nullopt;
    }
    const fs::path own = temporary / ("quorvel-" + std::to_string(uid));
    // An existing entry is accepted here because an earlier start may have made the folder; the
    // check below decides whether it is usable.
    if (::mkdir(own.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!is_private_folder(own, uid, true)) {
        return std::nullopt;
    }
    return own;
}

// A Wayland display wins over an X11 one. ":0.0" becomes "x11-0" and "host:10.0" becomes
// "x11-host-10"; with neither display the result is empty.
std::string display_name_part(std::string_view wayland_display, std::string_view x11_display) {
    std::string part;
    if (!wayland_display.empty()) {
        part = std::string(wayland_display);
    } else if (!x11_display.empty()) {
        // ":0.0" and ":0" are one desktop: the screen after the last colon's dot is left out.
        std::string_view display = x11_display;
        const std::size_t colon = display.rfind(':');
        // Searched from the colon on, so dots in a host name stay: "pc.lan:0.1" is cut to
        // "pc.lan:0".
        const std::size_t dot = display.find('.', colon == std::string_view::npos ? 0 : colon);
        if (colon != std::string_view::npos && dot != std::string_view::npos) {
            display = display.substr(0, dot);
        }
        if (display.starts_with(':')) {
            display.remove_prefix(1);
        }
        part = "x11-" + std::string(display);
    }
    // A path may not hold a slash; the rest keeps to characters every file system takes.
    for (char& c : part) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (c == ':') {
            c = '-';
        } else if (!plain) {
            c = '_';
        }
    }
    return part;
}

#endif

QString window_socket_name() {
#if defined(_WIN32)
    return QStringLiteral("quorvel-window-") + qEnvironmentVariable("USERNAME");
#else
    const std::optional<fs::path> folder = private_socket_folder(
        base::path_from_utf8(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString()),
        base::path_from_utf8(QDir::tempPath().toStdString()), getuid());
    if (!folder) {
        // An empty name makes both hand_over and listen return false.
        return {};
    }
    const std::string display =
        display_name_part(qEnvironmentVariable("WAYLAND_DISPLAY").toStdString(),
                          qEnvironmentVariable("DISPLAY").toStdString());
    const std::string name = display.empty() ? "quorvel-window" : "quorvel-window-" + display;
    return QString::fromStdString(base::path_to_utf8(*folder / name));
#endif
}

SingleWindow::SingleWindow(QString socket_name, QObject* parent)
    : QObject(parent), socket_name_(std::move(socket_name)) {}

SingleWindow::~SingleWindow() = default;

// Blocks for about `timeout_ms` in total, shared by connecting, writing and waiting for the
// answer.
bool SingleWindow::hand_over(const std::vector<fs::path>& paths, int timeout_ms) const {
    if (socket_name_.isEmpty() || owned_by_someone_else(socket_name_)) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    const auto remaining = [&] {
        // At least 1, since Qt's wait functions take a negative time as no limit: 1000 allowed and
        // 1200 elapsed would give -200.
        return static_cast<int>(std::max<qint64>(1, timeout_ms - clock.elapsed()));
    };
    QLocalSocket socket;
    socket.connectToServer(socket_name_);
    if (!socket.waitForConnected(remaining())) {
        return false;
    }
    socket.write(encode_paths(paths));
    while (socket.bytesToWrite() > 0) {
        // The clock is tested as well, because remaining() never reaches zero and slow progress
        // could otherwise stretch the loop past the limit.
        if (clock.elapsed() >= timeout_ms || !socket.waitForBytesWritten(remaining())) {
            return false;
        }
    }
    QByteArray answer;
    while (answer.size() < ANSWER.size()) {
        if (clock.elapsed() >= timeout_ms || !socket.waitForReadyRead(remaining())) {
            return false;
        }
        answer += socket.readAll();
    }
    return answer == ANSWER;
}

bool SingleWindow::listen(std::function<void(std::vector<fs::path>)> received) {
    received_ = std::move(received);
    if (socket_name_.isEmpty()) {
        return false;
    }
    if (!server_) {
        server_ = new QLocalServer(this);
        // Must be set before listen() to restrict the socket to this user.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleWindow::take_connection);
    }
    if (server_->listen(socket_name_)) {
        return true;
    }
    if (server_->serverError() != QAbstractSocket::AddressInUseError ||
        owned_by_someone_else(socket_name_)) {
        return false;
    }
    // Nothing answered on it when this start looked, so it is taken over.
    QLocalServer::removeServer(socket_name_);
    return server_->listen(socket_name_);
}

void SingleWindow::take_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Counted from acceptance, so arriving bytes do not extend it. With the socket as context,
        // the timer lapses if the socket is deleted first.
        QTimer::singleShot(CONNECTION_MILLISECONDS, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
            received->append(socket->readAll());
            DecodedPaths decoded = decode_paths(*received);
            if (decoded.state == Decoded::Incomplete) {
                return;
            }
            if (decoded.state == Decoded::Invalid) {
                // Closed without an answer, so the sender's hand_over returns false.
                socket->abort();
                socket->deleteLater();
                return;
            }
            // Confirms that a well-formed message arrived, not that its paths were opened; the
            // sender is blocked until this comes.
            socket->write(ANSWER);
            socket->flush();
            socket->disconnectFromServer();
            // Taken in after this handler, so that a box the paths bring up cannot hold the
            // socket's own events.
            QTimer::singleShot(0, this, [this, paths = std::move(decoded.paths)] {
                // Calling an empty std::function would throw.
                if (received_) {
                    received_(paths);
                }
            });
        });
    }
}

}  // namespace quorvel::ui
