// vdbrowser_page_test.cpp - the visual disk browser on a folder-backed C: of a
// temporary prefix: opened by the disk hub's command, the lazy tree, the
// list with its size cells, the tree following the list, collapsing, and a
// file opened with its default program.
#include "MainWindowFixture.h"
#include "app/pages/VDBrowserPage.h"
#include "platform/text.h"
#include "platform/ui/messages.h"
#include "tests/support/NtfsImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace testing_main;

namespace {

class VDBrowserPageTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        const fs::path c = temp / "prefix" / "drive_c";
        fs::create_directories(c / "Folder" / "Sub");
        fs::create_directories(c / "NoSub");
        std::ofstream(c / "Folder" / "Sub" / "leaf.txt") << "leaf";
        std::ofstream(c / "Folder" / "file.bin") << std::string(2000, 'x');
        std::ofstream(c / "Folder" / "archive.zip") << "PK";
        std::ofstream(c / "Folder" / "empty.txt");
        fs::create_directories(temp / "prefix" / "dosdevices");
        fs::create_directory_symlink("../drive_c", temp / "prefix" / "dosdevices" / "c:");
    }

    static std::vector<std::string> Rows(QTreeWidget& list)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            rows.push_back(
                (list.topLevelItem(i)->text(0) + "|" + list.topLevelItem(i)->text(1)).toStdString());
        return rows;
    }
};

TEST_F(VDBrowserPageTest, BrowsesFoldersAndFollowsTheList)
{
    app::CMainFrame& main = Open();
    main.ShowDiskPage();
    Pump();
    platform::ui::SendMessage(&main.DiskPage(), platform::ui::WM_COMMAND, 1151, 0);
    Pump();
    app::CVDBrowserPage& page = main.VDBrowserPage();
    ASSERT_TRUE(page.isVisible());
    app::CVDBTreeCtrl& tree = page.Tree();
    app::CVDBListCtrl& list = page.List();
    EXPECT_EQ(tree.objectName(), "1137");
    EXPECT_EQ(list.objectName(), "1000");
    QTreeWidgetItem* root = tree.topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "My Computer");
    EXPECT_TRUE(root->isExpanded());
    ASSERT_EQ(root->childCount(), 1); // Z: is the host, not part of the machine
    EXPECT_EQ(root->child(0)->text(0), "Local Disk (C:)");
    // The drive's name shows whole, at this size and in a wider window.
    for (const QSize size : {main.size(), QSize(1280, 980)}) {
        main.resize(size);
        Pump();
        QTreeWidgetItem* drive = root->child(0);
        const int textRight = tree.visualItemRect(drive).left() + tree.iconSize().width() +
                              tree.fontMetrics().horizontalAdvance(drive->text(0));
        EXPECT_LE(textRight, tree.viewport()->width()) << size.width();
    }

    // A folder without subfolders loses its expand button once expanded.
    QTreeWidgetItem* noSub = tree.ItemOf(L"C:\\NoSub");
    ASSERT_NE(noSub, nullptr);
    EXPECT_EQ(noSub->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    noSub->setExpanded(true);
    EXPECT_EQ(noSub->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);

    // The tree drives the list: folders first, files with their size.
    tree.setCurrentItem(tree.ItemOf(L"C:\\Folder"));
    Pump();
    EXPECT_EQ(list.CurrentFolder(), L"C:\\Folder");
    EXPECT_EQ(Rows(list),
              (std::vector<std::string>{"Sub|", "archive.zip|1 KB", "empty.txt|0 KB", "file.bin|2 KB"}));
    Save(*main.window(), "vdb-folder.png");

    // A folder opened in the list: the tree follows.
    list.OpenItem(0);
    EXPECT_EQ(list.CurrentFolder(), L"C:\\Folder\\Sub");
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.GetSelectedPath(), L"C:\\Folder\\Sub");
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"leaf.txt|1 KB"}));

    // A file opens with its default program.
    list.OpenItem(0);
    EXPECT_EQ(shell.Opened(), (std::vector<std::wstring>{L"C:\\Folder\\Sub\\leaf.txt"}));

    // Collapsing the branch that holds the selection moves it up.
    tree.ItemOf(L"C:\\Folder")->setExpanded(false);
    Pump();
    EXPECT_EQ(tree.GetSelectedPath(), L"C:\\Folder");
    QTreeWidgetItem* folder = tree.ItemOf(L"C:\\Folder");
    EXPECT_EQ(folder->childCount(), 0); // dropped: the next expand reads the folder again
    folder->setExpanded(true);
    EXPECT_EQ(folder->childCount(), 1);

    list.ShowParentFolder();
    EXPECT_EQ(list.CurrentFolder(), L"C:\\");
    list.ShowParentFolder();
    EXPECT_EQ(list.CurrentFolder(), L"");
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"Local Disk (C:)|"}));
}

// The whole of an NTFS drive through the browser's own listing: every name
// and every folder ntfs-3g's tools and find on the mounted image list,
// folders whose name lives in an extension record and every name of a
// hard-linked file included.
TEST_F(VDBrowserPageTest, AnNtfsDriveListsEveryNameNtfslsLists)
{
    if (!testsupport::HaveNtfsTools())
        GTEST_SKIP() << "ntfs-3g's tools or xz are not installed";
    const fs::path image = testsupport::UnpackNtfsImage("listing", temp);
    ASSERT_FALSE(image.empty());
    fs::create_symlink(image, temp / "prefix" / "dosdevices" / "d::");
    std::set<std::string> shown;
    std::vector<std::wstring> folders{L"D:\\"};
    while (!folders.empty()) {
        const std::wstring folder = folders.back();
        folders.pop_back();
        for (const app::VdbItem& item : app::VdbChildren(folder, false)) {
            std::string path = platform::text::ToUtf8(item.path.substr(2));
            std::replace(path.begin(), path.end(), '\\', '/');
            shown.insert(path + (item.folder ? "/" : ""));
            if (item.folder)
                folders.push_back(item.path);
        }
    }
    EXPECT_EQ(shown, testsupport::NtfslsPaths(image, temp));
}

TEST(VdbSizeTextTest, KilobytesRoundedUp)
{
    const std::pair<std::uint64_t, const wchar_t*> cases[] = {
        {0, L"0 KB"}, {1, L"1 KB"}, {1023, L"1 KB"}, {1024, L"2 KB"}, {10 * 1024 - 1, L"10 KB"}};
    for (const auto& [size, text] : cases)
        EXPECT_EQ(app::VdbSizeText(size), text) << size;
}

} // namespace
