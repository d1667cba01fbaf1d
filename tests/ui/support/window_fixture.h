#pragma once

// Shared set-up of the window tests: one QApplication for the test program, a fresh home
// folder for every test, and seams that answer dialogs and record message boxes.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/system_file.h"
#include "support/images.h"
#include "support/temp_dir.h"
#include "ui/preview/preview_canvas.h"
#include "ui/system/seams.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/quorvel_app_test_api.h"

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quorvel::testing {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "quorvel_ui_test";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

  private:
    std::unique_ptr<QApplication> application_;
};

inline ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Message {
    ui::MessageKind kind;
    QString title;
    QString text;
};

// One use of the desktop's open service: a program with its arguments, or the Windows
// shell's open action ("shell open") on one path.
struct Started {
    QString program;
    QStringList arguments;
};

// What this system opens a path with.
inline QString system_opener() {
#if defined(_WIN32)
    return QStringLiteral("shell open");
#elif defined(__APPLE__)
    return QStringLiteral("open");
#else
    return QStringLiteral("xdg-open");
#endif
}

class FakeSeams : public ui::Seams {
  public:
    QStringList files_to_open;
    QString folder_to_choose;
    QStringList open_titles;
    QStringList open_filters;
    QStringList open_starts;
    QStringList folder_titles;
    QStringList folder_starts;
    std::vector<Message> messages;
    std::vector<Started> started;
    // When set, the open service fails with this description.
    std::optional<std::string> start_failure;

    QStringList open_file_names(QWidget*, const QString& title, const QStringList& filters,
                                const QString& start_folder) override {
        open_titles.append(title);
        open_filters = filters;
        open_starts.append(start_folder);
        return files_to_open;
    }
    QString choose_folder(QWidget*, const QString& title, const QString& start_folder) override {
        folder_titles.append(title);
        folder_starts.append(start_folder);
        return folder_to_choose;
    }
    void show_message(QWidget*, ui::MessageKind kind, const QString& title,
                      const QString& text) override {
        messages.push_back({kind, title, text});
    }
    // Each question is recorded as a message of its own (kind Information), with its two
    // answers after its text; `answers` gives the replies in turn, then false.
    std::vector<bool> answers;
    std::vector<Message> questions;
    bool ask(QWidget*, const QString& title, const QString& text, const QString& accept_text,
             const QString& reject_text) override {
        questions.push_back({ui::MessageKind::Information, title,
                             text + QStringLiteral("\n[") + accept_text + QStringLiteral("] [") +
                                 reject_text + QStringLiteral("]")});
        if (while_asking) {
            while_asking();
        }
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    // Runs while a question is asked, before it is answered.
    std::function<void()> while_asking;
    void start_detached(const QString& program, const QStringList& arguments) override {
        started.push_back({program, arguments});
        if (start_failure) {
            throw std::runtime_error(*start_failure);
        }
    }
    void shell_open(const QString& path) override {
        start_detached(QStringLiteral("shell open"), {path});
    }
};

// Pictures of one colour, in the colours the window tests tell apart.
inline void write_jpeg(const std::filesystem::path& path, int width, int height,
                       const std::vector<double>& colour = {200, 40, 40}) {
    save(flat_image(width, height, colour), path);
}

inline void write_png(const std::filesystem::path& path, int width, int height,
                      const std::vector<double>& colour = {40, 160, 60}) {
    save(flat_image(width, height, colour), path);
}

// Makes a shown window the active one, as a window manager would, once the platform has
// handled the request.
inline bool activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// The panel's choices as a first start and "Reset Defaults" leave them.
inline void expect_default_choices(ui::QuorvelApp& window) {
    EXPECT_EQ(window.preset_var().get(), "Marketplace Standard");
    EXPECT_EQ(window.output_format_var().get(), "JPG");
    EXPECT_EQ(window.max_width_var().get(), "1600");
    EXPECT_EQ(window.quality_var().get(), "90");
    EXPECT_EQ(window.target_size_var().get(), "Off");
    EXPECT_EQ(window.custom_target_kb_var().get(), "750");
    EXPECT_EQ(window.watermark_position_var().get(), "Bottom right");
    EXPECT_EQ(window.watermark_size_var().get(), "Normal");
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        saved_home_ = read_env(HOME_VARIABLE);
        saved_local_app_data_ = read_env("LOCALAPPDATA");
        qputenv(HOME_VARIABLE, QByteArray::fromStdString(home_->path().string()));
        qunsetenv("LOCALAPPDATA");
        seams = std::make_shared<FakeSeams>();
    }

    void TearDown() override {
        app.reset();
        root.reset();
        restore_env(HOME_VARIABLE, saved_home_);
        restore_env("LOCALAPPDATA", saved_local_app_data_);
        home_.reset();
    }

    ui::QuorvelApp& start(base::OsKind os = base::current_os()) {
        app.reset();
        root = std::make_unique<QWidget>();
        app = std::make_unique<ui::QuorvelApp>(root.get(), ui::AppOptions{os, seams});
        return *app;
    }

    // Runs the event loop until the stored image list has been checked and listed: that is
    // done off the UI thread.
    void settle_list() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !app->is_restoring(); }, 60000))
            << "the stored list did not arrive";
    }

    // Runs the event loop until the preview requested last has reached the canvas (or was
    // dropped for a later drawing): previews are decoded off the UI thread.
    void settle_preview() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return api().preview_loader().is_idle(); }, 60000))
            << "the preview did not arrive";
    }

    // Runs the event loop until the processing view that the canvas waits for is drawn: views
    // are made off the UI thread.
    void settle_processing_view() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !api().processing_view_pending(); }, 60000))
            << "the processing view did not arrive";
    }

    // The steps and the batch state of the window started last.
    ui::QuorvelAppTestApi api() const { return ui::QuorvelAppTestApi(*app); }

    const std::filesystem::path& home() const { return home_->path(); }
    std::filesystem::path settings_file(base::OsKind os = base::current_os()) const {
        return home() / (os == base::OsKind::Windows ? "Quorvel" : ".quorvel") / "settings.json";
    }

    // When the settings file was written last, to the file system's precision.
    std::filesystem::file_time_type settings_saved_at() const {
        std::error_code error;
        return base::last_write_time(settings_file(), error);
    }

    nlohmann::ordered_json read_settings(base::OsKind os = base::current_os()) const {
        std::ifstream in(settings_file(os), std::ios::binary);
        return nlohmann::ordered_json::parse(in);
    }

    void write_settings(const nlohmann::ordered_json& object) const {
        std::filesystem::create_directories(settings_file().parent_path());
        std::ofstream(settings_file(), std::ios::binary) << object.dump(2);
    }

    template <typename T>
    T* widget(const char* name) const {
        T* found = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QListWidget* file_listbox() const { return widget<QListWidget>("file_listbox"); }
    ui::PreviewCanvas* preview_canvas() const {
        return widget<ui::PreviewCanvas>("preview_canvas");
    }
    QProgressBar* progress_bar() const { return widget<QProgressBar>("progress_bar"); }
    QPushButton* convert_button() const { return widget<QPushButton>("convert_button"); }
    QLabel* file_count_label() const { return widget<QLabel>("file_count_label"); }

    std::shared_ptr<FakeSeams> seams;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<ui::QuorvelApp> app;

  private:
    // The variable that names the user's home folder.
#if defined(_WIN32)
    static constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
    static constexpr const char* HOME_VARIABLE = "HOME";
#endif

    static std::optional<QByteArray> read_env(const char* name) {
        if (!qEnvironmentVariableIsSet(name)) {
            return std::nullopt;
        }
        return qgetenv(name);
    }
    static void restore_env(const char* name, const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }

    std::unique_ptr<TempDir> home_;
    std::optional<QByteArray> saved_home_;
    std::optional<QByteArray> saved_local_app_data_;
};

}  // namespace quorvel::testing
