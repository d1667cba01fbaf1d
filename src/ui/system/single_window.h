#pragma once

// One window per user: the first start listens on a local socket of the user's own, and a
// later start hands its files and folders to that window and ends, so that two windows never
// write the settings file against each other. What comes over the socket is a list of paths
// and nothing else; a message that is not exactly such a list is dropped whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

namespace quorvel::ui {

// Paths in a message are at most this many and this long (in bytes): far beyond any list a
// file manager hands over, and far below what could cost the window memory.
inline constexpr std::size_t MAX_HANDED_PATHS = 100000;
inline constexpr std::size_t MAX_HANDED_PATH_BYTES = std::size_t{32} * 1024;
inline constexpr std::size_t MAX_HANDED_MESSAGE_BYTES = std::size_t{16} * 1024 * 1024;

// "QVPATHS1", the number of paths, then each path as its length and its bytes (the system's
// own bytes; UTF-8 on Windows), numbers as 32 bits, most significant byte first.
QByteArray encode_paths(const std::vector<std::filesystem::path>& paths);

enum class Decoded { Incomplete, Invalid, Complete };

struct DecodedPaths {
    Decoded state = Decoded::Incomplete;
    std::vector<std::filesystem::path> paths;  // when complete
};

// Reads a message from the bytes received so far. Invalid: not our header, more or longer
// paths than allowed, an empty path, a NUL byte, a path that is not absolute, or bytes after
// the message.
DecodedPaths decode_paths(const QByteArray& bytes);

// The socket of the running user on this desktop, named after its display so that two
// desktops of one user each have their window: in a folder that is the user's own and that
// nobody else may write to, so that no one else can put a socket there first (Windows: a pipe
// named with the user's name). Empty when there is no such folder; each start then opens a
// window of its own.
QString window_socket_name();

#if !defined(_WIN32)
// The folder for the socket: `runtime` (XDG_RUNTIME_DIR) when it is a folder of `uid`'s that
// neither the group nor others may write to; else "quorvel-UID" in `temporary`, made with mode
// 0700 when missing and taken only when it is such a folder too (a link or another user's
// folder under that name is not). None when neither will do.
std::optional<std::filesystem::path> private_socket_folder(const std::filesystem::path& runtime,
                                                           const std::filesystem::path& temporary,
                                                           unsigned uid);

// The part of the socket's name that tells desktops apart: "wayland-0" for WAYLAND_DISPLAY
// "wayland-0", "x11-0" for DISPLAY ":0" or ":0.0"; empty without either.
std::string display_name_part(std::string_view wayland_display, std::string_view x11_display);
#endif

class SingleWindow : public QObject {
  public:
    explicit SingleWindow(QString socket_name = window_socket_name(), QObject* parent = nullptr);
    ~SingleWindow() override;

    // Hands the paths to the window that listens, and waits for it to take them; false when
    // no window listens, the socket belongs to another user, or the window does not answer
    // within `timeout_ms`.
    bool hand_over(const std::vector<std::filesystem::path>& paths, int timeout_ms = 3000) const;

    // Listens for later starts; `received` is called on this thread with each list they hand
    // over. A socket that nothing answers on any more (a window that ended abruptly, or one
    // that does not answer) is taken over. False when listening is not possible.
    bool listen(std::function<void(std::vector<std::filesystem::path>)> received);

  private:
    void take_connection();

    QString socket_name_;
    QLocalServer* server_ = nullptr;
    std::function<void(std::vector<std::filesystem::path>)> received_;
};

}  // namespace quorvel::ui
