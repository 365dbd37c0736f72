/*
 * Checks the commands the main window answers, both on its own and while the key sheet is shown,
 * and that the shared menu enables each item to match. It also checks what these commands return
 * and which web and mail links they open. The user-guide command is traced through four cases: the
 * installed guide, a stored guide, a located guide and a cancelled search. The last test checks
 * that quitting closes the preferences window before the settings are saved. Each test drives the
 * fixture's window, prefs and recording dialogs, and calls settle() so pending events and
 * animations finish before it checks anything.
 */
#include <QAction>
#include <QComboBox>

#include "app/MainMenu.h"
#include "ui/UiFixture.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/swKey.h"
#include "ui/dialogs/wPrefs.h"
#include "ui/main/SharedCommands.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using test::UiFixture;

class SharedCommandsTest : public UiFixture {};

TEST_F(SharedCommandsTest, WhichWindowAnswersWhat)
{
    // Both passes check these eleven commands. EditCopy is answered in neither state, so it is the
    // case of a command nobody answers.
    const char* commands[] = {"FilePreferences", "FileAboutLockvane", "FileCloseWindow", "WindowMinimize",
                              "WindowBringAlltoFront", "HelpVisitWebsite", "HelpReportBug", "HelpUserGuide",
                              "FileAddItem", "FileRemoveItem", "EditCopy"};
    // wMain, then wMain while the key sheet shows (it answers what the sheet answers); 1: answered.
    const std::map<std::string, std::pair<int, int>> table = {
        {"FilePreferences", {1, 0}}, {"FileAboutLockvane", {1, 1}},     {"FileCloseWindow", {1, 0}},
        {"WindowMinimize", {1, 1}},  {"WindowBringAlltoFront", {1, 1}}, {"HelpVisitWebsite", {1, 1}},
        {"HelpReportBug", {1, 0}},   {"HelpUserGuide", {1, 1}},         {"FileAddItem", {1, 0}},
        {"FileRemoveItem", {1, 0}},  {"EditCopy", {0, 0}},
    };
    // The first pass uses the first column of the table: the window on its own, before any
    // transition.
    for (const char* c : commands) EXPECT_EQ(window().answersCommand(c), table.at(c).first == 1) << c;
    // Transition2 brings up the key sheet. settle() lets it appear before swKey::current() is
    // read.
    window().Transition2();
    settle();
    swKey* sheet = swKey::current();
    ASSERT_NE(sheet, nullptr);
    // The menu recomputes its enabled states only on refresh, so it must run after the sheet
    // appears and before the items are read.
    MainMenu::shared().refresh();
    for (const char* c : commands) {
        SCOPED_TRACE(c);
        EXPECT_EQ(window().answersCommand(c), table.at(c).second == 1);
        EXPECT_EQ(sheet->answersCommand(c), table.at(c).second == 1);
        // The menu offers what the window answers, and sends it there.
        if (QAction* item = MainMenu::shared().item(c)) {
            // Only commands that have a menu item are checked here; item() returns nothing for the
            // others.
            EXPECT_EQ(item->isEnabled(), table.at(c).second == 1);
        }
    }
    // Cancels the sheet so the fixture ends without it still open.
    sheet->bCancel_Action();
}

TEST_F(SharedCommandsTest, ResultsAndAddresses)
{
    // All three commands are answered, but only the bug report returns true.
    EXPECT_TRUE(window().doCommand("HelpReportBug"));
    EXPECT_FALSE(window().doCommand("HelpVisitWebsite"));
    EXPECT_FALSE(window().doCommand("WindowBringAlltoFront"));
    // Bring-all-to-front opens nothing, so only two links are recorded: the bug report's mail link
    // first, then the website, in call order.
    ASSERT_EQ(dialogs().urls.size(), 2u);
    EXPECT_EQ(dialogs().urls[0],
              "mailto:lockvane-bugs@tarnwick.example?subject=Lockvane Bug&body=Please include what you were doing at the "
              "time and any error messages and codes that appeared. Thanks for your help.");
    EXPECT_EQ(dialogs().urls[1], SharedCommands::WebsiteUrl);
}

TEST_F(SharedCommandsTest, UserGuide)
{
    // The default-path case needs a real installed guide to compare with.
    const FolderItem installed = SharedCommands::installedUserGuide();
    ASSERT_FALSE(installed.isNull()) << "the build prints the guide";
    // A minimal file that exists, so a stored path pointing to it counts as present.
    test::writeFile(dir / "guide.pdf", "%PDF-");
    struct Case {
        const char* name;
        std::string stored;
        std::optional<fs::path> chosen;
        std::string opened;       // "" when nothing opens
        std::string storedAfter;
        bool asks;
    };
    const std::string chosen = (dir / "guide.pdf").native();
    // A guide that can't be found asks the user to locate it. A chosen file is then opened and
    // stored. Cancelling opens nothing and keeps the old path.
    const Case cases[] = {
        {"default path, installed guide", "/UserGuide.pdf", {}, installed.shellPath(), "/UserGuide.pdf", false},
        {"stored guide", chosen, {}, chosen, chosen, false},
        {"stored guide gone, one located", (dir / "gone.pdf").native(), dir / "guide.pdf", chosen, chosen, true},
        {"stored guide gone, locating cancelled", (dir / "gone.pdf").native(), {}, "", (dir / "gone.pdf").native(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what earlier cases recorded, so each case checks only its own documents and
        // prompts.
        dialogs().reset();
        prefs().UserGuidePath = c.stored;
        if (c.chosen) dialogs().chosenItem = FolderItem(*c.chosen);
        // The command returns false in every case, whether or not a guide opens.
        EXPECT_FALSE(window().doCommand("HelpUserGuide"));
        EXPECT_EQ(dialogs().documents, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
        EXPECT_EQ(prefs().UserGuidePath, c.storedAfter);
        EXPECT_EQ(dialogs().prompts,
                  c.asks ? std::vector<std::string>{"Please locate the User Guide."} : std::vector<std::string>{});
    }
}

TEST_F(SharedCommandsTest, QuitClosesTheOtherWindowsBeforeTheSettingsAreWritten)
{
    // Opens a second window, so quitting has something to close.
    dialogs::showPreferences();
    wPrefs* window = wPrefs::current();
    ASSERT_NE(window, nullptr);
    window->cbExtension->setEditText(".pdf");  // remembered in the list when the window closes
    // requestQuit returning true means the quit went ahead.
    ASSERT_TRUE(Lockvane::App()->requestQuit());
    settle();
    EXPECT_EQ(wPrefs::current(), nullptr);
    // A new Preferences object reads back what quitting saved. The extension shows up only if the
    // window closed before the write.
    Preferences written;
    written.ReadPrefs();
    // The default extension is saved without its dot, while the list entry keeps it.
    EXPECT_EQ(written.DefaultFileExtension, "pdf");
    EXPECT_EQ(written.Extensions.back(), ".pdf");
}

} // namespace
} // namespace lv
