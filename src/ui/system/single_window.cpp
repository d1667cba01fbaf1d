#include "ui/system/single_window.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "base/text.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvel::ui {

namespace {

namespace fs = std::filesystem;

const QByteArray MAGIC = QByteArrayLiteral("QVPATHS1");
const QByteArray ANSWER = QByteArrayLiteral("OK");

// A later start that connects and sends no whole message in this time is let go.
constexpr int CONNECTION_MILLISECONDS = 5000;

void append_number(QByteArray& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

// False when the bytes end first.
bool read_number(const QByteArray& bytes, qsizetype& at, std::uint32_t& value) {
    if (bytes.size() - at < 4) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    at += 4;
    return true;
}

QByteArray path_bytes(const fs::path& path) {
#if defined(_WIN32)
    return QByteArray::fromStdString(base::path_to_utf8(path));
#else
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
    if (lstat(QFile::encodeName(socket_name).constData(), &status) != 0) {
        return false;
    }
    return status.st_uid != getuid();
#endif
}

}  // namespace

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

DecodedPaths decode_paths(const QByteArray& bytes) {
    if (bytes.size() < MAGIC.size()) {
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

QString window_socket_name() {
#if defined(_WIN32)
    return QStringLiteral("quorvel-window-") + qEnvironmentVariable("USERNAME");
#else
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || info.ownerId() != getuid()) {
        folder = QDir::tempPath();
    }
    return QDir(folder).filePath(QStringLiteral("quorvel-window-") + QString::number(getuid()));
#endif
}

SingleWindow::SingleWindow(QString socket_name, QObject* parent)
    : QObject(parent), socket_name_(std::move(socket_name)) {}

SingleWindow::~SingleWindow() = default;

bool SingleWindow::hand_over(const std::vector<fs::path>& paths, int timeout_ms) const {
    if (owned_by_someone_else(socket_name_)) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    const auto remaining = [&] {
        return static_cast<int>(std::max<qint64>(1, timeout_ms - clock.elapsed()));
    };
    QLocalSocket socket;
    socket.connectToServer(socket_name_);
    if (!socket.waitForConnected(remaining())) {
        return false;
    }
    socket.write(encode_paths(paths));
    while (socket.bytesToWrite() > 0) {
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
    if (!server_) {
        server_ = new QLocalServer(this);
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
                socket->abort();
                socket->deleteLater();
                return;
            }
            socket->write(ANSWER);
            socket->flush();
            socket->disconnectFromServer();
            // Taken in after this handler, so that a box the paths bring up cannot hold the
            // socket's own events.
            QTimer::singleShot(0, this, [this, paths = std::move(decoded.paths)] {
                if (received_) {
                    received_(paths);
                }
            });
        });
    }
}

}  // namespace quorvel::ui
