#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "base/platform.h"
#include "base/text.h"
#include "engine/image.h"
#include "ui/system/single_window.h"
#include "ui/text/qt_text.h"
#include "ui/window/quorvel_app.h"

namespace {

namespace fs = std::filesystem;

// Every argument is a file or folder to open, as the file manager hands them over
// ("quorvel %F"); none is an option, so that no file name is ever taken for one. Those that do
// not exist are named on the error output and left out.
std::vector<fs::path> paths_to_open(int argc, char** argv) {
    std::vector<fs::path> given;
#if defined(_WIN32)
    // The arguments as the system holds them, in UTF-16. (Qt's own list keeps only those it
    // was given, which is the program's name alone.)
    const std::vector<std::string> arguments = quorvel::base::utf8_arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        given.push_back(quorvel::base::path_from_utf8(arguments[i]));
    }
#else
    for (int i = 1; i < argc; ++i) {
        given.emplace_back(argv[i]);
    }
#endif
    std::vector<fs::path> paths;
    for (const fs::path& path : given) {
        std::error_code error;
        const fs::path absolute = fs::absolute(path, error);
        if (error || !fs::exists(absolute, error)) {
            const std::string reason =
                error ? error.message()
                      : std::make_error_code(std::errc::no_such_file_or_directory).message();
            std::fprintf(stderr, "quorvel: %s: %s\n", quorvel::base::path_to_utf8(path).c_str(),
                         reason.c_str());
            continue;
        }
        paths.push_back(absolute);
    }
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    quorvel::engine::initialise_engine(argv[0]);
    // Only the program name reaches the toolkit, so that no file name is read as one of its
    // options.
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);
    const std::vector<fs::path> paths = paths_to_open(argc, argv);

    // A window that is already open takes the paths, and this start ends.
    quorvel::ui::SingleWindow single_window;
    if (single_window.hand_over(paths)) {
        return EXIT_SUCCESS;
    }

    QWidget root;
    quorvel::ui::QuorvelApp app(&root);
    single_window.listen([&app](const std::vector<fs::path>& handed) { app.open_paths(handed); });
    root.show();
    if (!paths.empty()) {
        // Once the window is on the screen.
        QTimer::singleShot(0, &app, [&app, &paths] { app.open_paths(paths); });
    }
    const int status = QApplication::exec();
    // Closing has written the settings. A batch or a preview decode that is still running is
    // abandoned rather than waited for, and its thread must not outlive the libraries it uses.
    if (app.has_running_threads()) {
        std::_Exit(status);
    }
    return status;
}
