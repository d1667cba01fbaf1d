#include <cstdlib>

#include <QApplication>
#include <QWidget>

#include "engine/image.h"
#include "ui/quorvel_app.h"

int main(int, char** argv) {
    quorvel::engine::initialise_engine(argv[0]);
    // The program takes no command-line arguments; only the program name reaches the toolkit.
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);

    QWidget root;
    quorvel::ui::QuorvelApp app(&root);
    root.show();
    const int status = QApplication::exec();
    // Closing has written the settings. A batch or a preview decode that is still running is
    // abandoned rather than waited for, and its thread must not outlive the libraries it uses.
    if (app.has_running_threads()) {
        std::_Exit(status);
    }
    return status;
}
