/*
 * Checks how folders and reports are handed to the desktop's open service, and what the user is
 * told when that fails. The free tests call ui::open_path with a FakeSeams or use the real
 * desktop_seams; the DesktopTest cases drive a QuorvelApp through its buttons and methods, then
 * read what the fake recorded in started and messages. start_desktop has to run before the window
 * is used, as it builds the window and writes the settings file whose time expect_untouched
 * compares later. The recordings pile up in the shared seams, so the loops over cases clear what
 * they count anew.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <QPushButton>
#include <QTest>

#include "base/platform.h"
#include "ui/support/batch_helpers.h"
#include "ui/support/window_fixture.h"
#include "ui/system/desktop.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The path holds spaces, quotes and a semicolon, so a command line pasted together from it would
// fall apart; the argument list has to hold it as one element. The system is passed in and the
// fake starts nothing, so one machine can check the three cases.
TEST(OpenPath, EachSystemHandsThePathOverAsOneArgument) {
    const fs::path path = "/tmp/My Shop \"photos\"; rm -rf ~/report.txt";
    struct Case {
        base::OsKind os;
        const char* program;
    };
    for (const Case& c :
         {Case{base::OsKind::Windows, "shell open"}, Case{base::OsKind::MacOS, "open"},
          Case{base::OsKind::Other, "xdg-open"}}) {
        SCOPED_TRACE(c.program);
        // A fake of its own for each case, so that exactly one recorded start can be expected
        // below.
        FakeSeams seams;
        ui::open_path(path, c.os, seams);
        // Ends the test here if nothing was recorded, as started[0] would then be out of range.
        ASSERT_EQ(seams.started.size(), 1U);
        EXPECT_EQ(seams.started[0].program, c.program);
        EXPECT_EQ(seams.started[0].arguments, QStringList{ui::path_to_qstring(path)});
    }
}

// The fake throws start_failure as the bare description, and open_path puts the program's name
// before it: "No such file or directory" becomes "open: No such file or directory". On Windows the
// text passes unchanged, since "shell open" is an action and not a program to name.
TEST(OpenPath, AFailureToStartNamesTheProgramBeforeTheSystemsDescription) {
    struct Case {
        base::OsKind os;
        const char* failure;
        const char* message;
    };
    const Case cases[] = {
        {base::OsKind::Windows, "No application is associated with the specified file.",
         "No application is associated with the specified file."},
        {base::OsKind::MacOS, "No such file or directory", "open: No such file or directory"},
        {base::OsKind::Other, "No such file or directory", "xdg-open: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FakeSeams seams;
        seams.start_failure = c.failure;
        try {
            ui::open_path("/tmp/Quorvel Output", c.os, seams);
            // Reached when open_path returns normally. FAIL records the failure and leaves the
            // test, so the cases after it are not run.
            FAIL() << "no error raised";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

#if defined(_WIN32)
// Windows opens a path through the shell's own call rather than a program of its own.
TEST(DesktopProcesses, TheShellsOpenReportsAMissingPathInTheSystemsWords) {
    const std::shared_ptr<ui::Seams> desktop = ui::desktop_seams();
    // A fresh folder, so the file asked for below is sure to be missing.
    TempDir folder;
    try {
        desktop->shell_open(ui::path_to_qstring(folder / "missing report.txt"));
        FAIL() << "no error raised";
    } catch (const std::exception& error) {
        constexpr int file_not_found = 2;  // ERROR_FILE_NOT_FOUND
        // The expected words are asked of the system instead of being spelled out, because they
        // depend on the language Windows runs in.
        EXPECT_EQ(error.what(), std::system_category().message(file_not_found));
    }
}
#else
TEST(DesktopProcesses, StartWithoutAShellAndReportAMissingProgram) {
    const std::shared_ptr<ui::Seams> desktop = ui::desktop_seams();
    TempDir folder;
    // The file name is itself the probe: a shell would run "touch .../started" and then "touch
    // injected", and the whole name would not appear.
    const fs::path marker = folder / "started; touch injected";
    // The argument reaches the program as it is: a shell would have split it.
    desktop->start_detached(QStringLiteral("touch"), {ui::path_to_qstring(marker)});
    // The program runs on its own, so its file may appear after start_detached has returned. The
    // loop looks about every 10 ms and gives up after 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(10);
    }
    EXPECT_TRUE(fs::exists(marker));
    // A relative name, looked up in the test's working directory, where the second half of a split
    // command would have left its file.
    EXPECT_FALSE(fs::exists("injected"));

    // The seam reports the bare description without the program's name; open_path adds that, as
    // the test of the failure texts shows.
    try {
        desktop->start_detached(QStringLiteral("quorvel-no-such-opener"),
                                {ui::path_to_qstring(folder.path())});
        FAIL() << "no error raised";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
}
#endif

class DesktopTest : public WindowTest {
  protected:
    // Starts the window and saves its settings at once, so that settings_saved_at has a file to
    // read before the action under test. That time is read from the current system's settings
    // path, so a test that compares it should start the window without naming another system.
    ui::QuorvelApp& start_desktop(base::OsKind os = base::current_os()) {
        ui::QuorvelApp& window = start(os);
        api().save_settings();
        return window;
    }

    // Names the folder without making it; report() makes it when the first report is written.
    fs::path reports() const { return home() / "reports"; }

    // Writes a small report and gives it the stated time, so a test can set the order of reports
    // without waiting between them.
    fs::path report(const std::string& name, fs::file_time_type modified) const {
        fs::create_directories(reports());
        const fs::path path = reports() / name;
        write_bytes(path, "Quorvel Conversion Report\n");
        // Has to follow the write, which would set the time to the present again.
        fs::last_write_time(path, modified);
        return path;
    }

    // Nothing but the message and the started program may change.
    void expect_untouched(const QString& status, fs::file_time_type saved) const {
        // Both values are read by the test before its action. A save in between would show as a
        // later file time, as far as the file system's precision goes.
        EXPECT_EQ(app->status_var().get(), status);
        EXPECT_EQ(settings_saved_at(), saved);
    }
};

// Covers a blank entry, a folder still to be made, one that cannot be made, and an open service
// that fails.
TEST_F(DesktopTest, OpenOutputFolderMakesTheFolderOrSaysWhyNot) {
    ui::QuorvelApp& window = start_desktop();
    const QString status = window.status_var().get();
    const fs::file_time_type saved = settings_saved_at();
    write_bytes(home() / "file.txt", "x");
    std::error_code below_a_file;
    // Fails on purpose, since a file stands where a parent folder is needed. The error code then
    // supplies the system's own wording for the message expected in the third case.
    fs::create_directories(home() / "file.txt" / "sub", below_a_file);
    ASSERT_TRUE(below_a_file);

    struct Case {
        const char* name;
        QString folder;
        std::optional<std::string> start_failure;
        // Whether the call got as far as the open service, not whether it succeeded: the fake
        // records a start before it throws, so "service fails" has true here and a message as
        // well.
        bool started;
        ui::MessageKind kind;
        QString title;
        QString text;  // empty: no message
    };
    // The blanks around the path belong to the case: the folder made and the argument handed over
    // must both be without them.
    const QString fresh = "  " + ui::path_to_qstring(home() / "new" / "nested") + " ";
    // How a failure to open reads: the shell's open action is no program of its own to name.
    const QString failure = base::current_os() == base::OsKind::Windows
                                ? QStringLiteral("No such file or directory")
                                : system_opener() + QStringLiteral(": No such file or directory");
    const Case cases[] = {
        {"blank", "   ", std::nullopt, false, ui::MessageKind::Error, "Output folder missing",
         "Choose an output folder first."},
        {"missing folder is made", fresh, std::nullopt, true, {}, "", ""},
        {"folder below a file", ui::path_to_qstring(home() / "file.txt" / "sub"), std::nullopt,
         false, ui::MessageKind::Error, "Open folder failed",
         "The output folder could not be opened:\n\n" +
             QString::fromStdString(below_a_file.message())},
        {"service fails", ui::path_to_qstring(home()), "No such file or directory", true,
         ui::MessageKind::Error, "Open folder failed",
         "The output folder could not be opened:\n\n" + failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seams->messages.clear();
        seams->started.clear();
        seams->start_failure = c.start_failure;
        // Changes the window's folder entry without saving; expect_untouched at the end of the
        // case also holds for this step.
        window.output_folder_var().set(c.folder);
        QTest::mouseClick(widget<QPushButton>("open_folder_button"), Qt::LeftButton);

        if (c.started) {
            ASSERT_EQ(seams->started.size(), 1U);
            EXPECT_EQ(seams->started[0].program, system_opener());
            // For the second case this turns "  <home>/new/nested " into "<home>/new/nested".
            EXPECT_EQ(seams->started[0].arguments, QStringList{c.folder.trimmed()});
        } else {
            EXPECT_TRUE(seams->started.empty());
        }
        if (c.text.isEmpty()) {
            EXPECT_TRUE(seams->messages.empty());
        } else {
            ASSERT_EQ(seams->messages.size(), 1U);
            EXPECT_EQ(seams->messages[0].kind, c.kind);
            EXPECT_EQ(seams->messages[0].title, c.title);
            EXPECT_EQ(seams->messages[0].text, c.text);
        }
        expect_untouched(status, saved);
    }
    EXPECT_TRUE(fs::is_directory(home() / "new" / "nested"));
}

// The time of the last change decides, not the date in the name: the 2024 report was changed one
// hour ago and the 2025 one two hours ago, so the 2024 one opens.
TEST_F(DesktopTest, TheReportModifiedLastOpensAndIsRemembered) {
    ui::QuorvelApp& window = start_desktop();
    const fs::file_time_type now = fs::file_time_type::clock::now();
    report("Quorvel_Report_2025-03-07_14-05-09.txt", now - 2h);
    const fs::path earlier_name = report("Quorvel_Report_2024-01-01_08-00-00.txt", now - 1h);
    // This file and the next are newer than both reports but do not count: one ends in ".bak", the
    // other lacks the underscore after "Report".
    report("Quorvel_Report_2026.txt.bak", now);
    report("Quorvel_Report.txt", now);
    // A folder whose name fits, made last; it must be passed over because it is no file.
    fs::create_directories(reports() / "Quorvel_Report_folder.txt");
    window.output_folder_var().set(" " + ui::path_to_qstring(reports()) + " ");

    window.open_latest_report();
    ASSERT_EQ(seams->started.size(), 1U);
    EXPECT_EQ(seams->started[0].arguments, QStringList{ui::path_to_qstring(earlier_name)});
    EXPECT_EQ(window.last_report_path(), earlier_name);

    // Remembered, whatever the output folder is now.
    report("Quorvel_Report_.txt", now);
    // A newer matching report now lies in the folder, and the folder entry is blank. The
    // remembered path still wins over both.
    window.output_folder_var().set("");
    window.open_latest_report();
    ASSERT_EQ(seams->started.size(), 2U);
    EXPECT_EQ(seams->started[1].arguments, QStringList{ui::path_to_qstring(earlier_name)});

    // A remembered report that is gone gives way to a new search.
    fs::remove(earlier_name);
    // The entry was blanked above, and the new search needs a folder. Of the two matching files
    // left, the one changed at now beats the one from two hours before; its name shows that
    // nothing need stand between "Quorvel_Report_" and ".txt".
    window.output_folder_var().set(ui::path_to_qstring(reports()));
    window.open_latest_report();
    ASSERT_EQ(seams->started.size(), 3U);
    EXPECT_EQ(seams->started[2].arguments,
              QStringList{ui::path_to_qstring(reports() / "Quorvel_Report_.txt")});
    EXPECT_EQ(window.last_report_path(), reports() / "Quorvel_Report_.txt");
    EXPECT_TRUE(seams->messages.empty());
}

// Both the start and the ending of the name differ in case from the usual form. The system given
// to the window decides, so the outcome is the same on whichever file system the test runs.
TEST_F(DesktopTest, LetterCaseOfTheReportNameCountsExceptOnWindows) {
    const fs::path lower =
        report("quorvel_report_2025-03-07_14-05-09.TXT", fs::file_time_type::clock::now());
    struct Case {
        base::OsKind os;
        bool found;
    };
    for (const Case& c : {Case{base::OsKind::Windows, true}, Case{base::OsKind::MacOS, false},
                          Case{base::OsKind::Other, false}}) {
        SCOPED_TRACE(static_cast<int>(c.os));
        seams->messages.clear();
        seams->started.clear();
        // A new window for each case, since the report opened in the Windows case would otherwise
        // be remembered and opened again in the next.
        ui::QuorvelApp& window = start_desktop(c.os);
        window.output_folder_var().set(ui::path_to_qstring(reports()));
        window.open_latest_report();
        if (c.found) {
            ASSERT_EQ(seams->started.size(), 1U);
            EXPECT_EQ(seams->started[0].program, "shell open");
            EXPECT_EQ(seams->started[0].arguments, QStringList{ui::path_to_qstring(lower)});
            EXPECT_TRUE(seams->messages.empty());
        } else {
            EXPECT_TRUE(seams->started.empty());
            ASSERT_EQ(seams->messages.size(), 1U);
            EXPECT_EQ(seams->messages[0].title, "No report found");
        }
    }
}

TEST_F(DesktopTest, NoReportFoundSaysWhatToDo) {
    ui::QuorvelApp& window = start_desktop();
    const QString status = window.status_var().get();
    const fs::file_time_type saved = settings_saved_at();
    const QString no_report =
        "No conversion report was found in the current output folder yet. Convert images first "
        "to create a report.";
    write_bytes(home() / "file.txt", "x");
    struct Case {
        const char* name;
        QString folder;
        QString text;
    };
    // A blank entry has its own text, as there is no folder to speak of; the other three share
    // one, whether the folder is missing, a file or empty of reports.
    const Case cases[] = {
        {"blank folder", "  ", "Choose an output folder or convert images first."},
        {"folder not there", ui::path_to_qstring(home() / "not" / "there"), no_report},
        {"folder is a file", ui::path_to_qstring(home() / "file.txt"), no_report},
        {"folder without reports", ui::path_to_qstring(home()), no_report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seams->messages.clear();
        window.output_folder_var().set(c.folder);
        QTest::mouseClick(widget<QPushButton>("open_report_button"), Qt::LeftButton);
        ASSERT_EQ(seams->messages.size(), 1U);
        EXPECT_EQ(seams->messages[0].kind, ui::MessageKind::Information);
        EXPECT_EQ(seams->messages[0].title, "No report found");
        EXPECT_EQ(seams->messages[0].text, c.text);
        // started is not cleared in this loop, so this also covers the cases before.
        EXPECT_TRUE(seams->started.empty());
        EXPECT_FALSE(window.last_report_path());
        expect_untouched(status, saved);
    }
    // Opening the output folder makes a missing one, but looking for a report must not.
    EXPECT_FALSE(fs::exists(home() / "not")) << "the search creates nothing";
}

TEST_F(DesktopTest, AReportThatCannotBeOpenedSaysWhy) {
    // Naming macOS fixes the program in the expected message as "open" on whichever system runs
    // the test.
    ui::QuorvelApp& window = start_desktop(base::OsKind::MacOS);
    const fs::path path =
        report("Quorvel_Report_2025-03-07_14-05-09.txt", fs::file_time_type::clock::now());
    window.output_folder_var().set(ui::path_to_qstring(reports()));
    seams->start_failure = "No such file or directory";
    window.open_latest_report();
    ASSERT_EQ(seams->started.size(), 1U);
    EXPECT_EQ(seams->started[0].program, "open");
    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_EQ(seams->messages[0].kind, ui::MessageKind::Error);
    EXPECT_EQ(seams->messages[0].title, "Open report failed");
    EXPECT_EQ(seams->messages[0].text,
              "The report could not be opened:\n\nopen: No such file or directory");
    // The path is remembered before the attempt to open it, so a failed opener does not cost the
    // search result.
    EXPECT_EQ(window.last_report_path(), path) << "found, though not opened";
}

TEST_F(DesktopTest, AboutShowsItsEighteenLines) {
    start_desktop();
    QTest::mouseClick(widget<QPushButton>("about_button"), Qt::LeftButton);
    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_EQ(seams->messages[0].kind, ui::MessageKind::Information);
    EXPECT_EQ(seams->messages[0].title, "About Quorvel");
    // The version is spelled out in the first line, so a new version number needs a change here
    // too.
    const QStringList expected = {
        "Quorvel 0.7.27",
        "Prefix Case Polish",
        "",
        "Quorvel for everyday use.",
        "",
        "This app makes photo copies smaller, cleaner and easier to share.",
        "",
        "What you can do:",
        "• Add photos or import a whole folder",
        "• Resize, convert and compress photos",
        "• Make square listing photos with a white background",
        "• Add optional watermark text",
        "• Open the output folder after conversion",
        "",
        "Privacy & safety:",
        "• Original photos are never changed",
        "• Photos are not uploaded online",
        "• Existing output files are not overwritten",
    };
    // split keeps empty parts, so the blank lines count, and a line break at the very end would
    // add a nineteenth entry.
    const QStringList lines = seams->messages[0].text.split('\n');
    ASSERT_EQ(lines.size(), expected.size()) << "no line break after the last line";
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
}

}  // namespace
}  // namespace quorvel::testing
