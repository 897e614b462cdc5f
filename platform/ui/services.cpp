// services.cpp - message boxes, folder picker, shell and restart request.
#include "platform/ui/services.h"
#include "platform/ui/folderpicker.h"

#include "platform/counttext.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/errortext.h"
#include "platform/fs.h"
#include "platform/lasterror.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform::ui {

namespace {

QString Q(const std::wstring& s)
{
    return QString::fromStdWString(s);
}

// ------------------------------------------------------------- real dialogs

// A question without an owner still opens over the program's window, not
// somewhere on the screen: the active window, else the largest one shown.
QWidget* OwnerOrMainWindow(QWidget* parent)
{
    if (parent != nullptr)
        return parent;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    QWidget* largest = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || top->isMinimized() || (top->windowFlags() & Qt::Popup) == Qt::Popup ||
            top->windowType() == Qt::ToolTip)
            continue;
        if (largest == nullptr || top->width() * top->height() > largest->width() * largest->height())
            largest = top;
    }
    return largest;
}

std::atomic<bool> g_nobodySees{false};

class QtMessageBoxes : public MessageBoxService {
public:
    int Show(QWidget* parent, const std::wstring& text, const std::wstring& caption, UINT type) override
    {
        if (NobodySees()) {
            SayUnseen(text);
            return LeastActingAnswer(type);
        }
        QMessageBox box(OwnerOrMainWindow(parent));
        box.setText(Q(text));
        box.setWindowTitle(caption.empty() ? QGuiApplication::applicationDisplayName() : Q(caption));
        switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONASTERISK:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
        }
        struct B {
            QMessageBox::StandardButton button;
            int result;
        };
        std::vector<B> buttons;
        switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{QMessageBox::Abort, IDABORT},
                       {QMessageBox::Retry, IDRETRY},
                       {QMessageBox::Ignore, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
            break;
        case MB_RETRYCANCEL:
            buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        default:
            buttons = {{QMessageBox::Ok, IDOK}};
            break;
        }
        QMessageBox::StandardButtons all;
        for (const B& b : buttons)
            all |= b.button;
        box.setStandardButtons(all);
        const std::size_t def = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
        box.setDefaultButton(buttons[def].button);
        const int chosen = box.exec();
        for (const B& b : buttons)
            if (chosen == b.button)
                return b.result;
        // Closed through the title bar: what Escape gives on Windows.
        for (const B& b : buttons)
            if (b.result == IDCANCEL || b.result == IDNO)
                return b.result;
        return buttons.size() == 1 ? IDOK : IDCANCEL;
    }
};

std::mutex g_lastFolderLock;
std::wstring g_lastFolder; // the last folder the user chose, this run

QString HostText(const std::wstring& windowsPath)
{
    const auto host = fs::HostPath(windowsPath);
    return host ? QString::fromStdString(host->string()) : QString();
}

// The drives in the picker's side bar by their Windows names (C:\ and so
// on) instead of the host folders' own names ("drive_c"); the side bar
// names a place afresh whenever its folder changes, and is corrected again
// then.
void NamePlacesAsWindows(QFileDialog& dialog)
{
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    QAbstractItemModel* model = sidebar != nullptr ? sidebar->model() : nullptr;
    if (model == nullptr)
        return;
    auto rename = [model] {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QUrl url = index.data(Qt::UserRole + 1).toUrl();
            const std::wstring windows =
                fs::ToWindowsPath(std::filesystem::path(url.toLocalFile().toStdString()));
            // A drive's root by its letter; other places keep their names.
            if (windows.size() != 3 || windows[1] != L':')
                continue;
            if (index.data(Qt::DisplayRole).toString() != Q(windows))
                model->setData(index, Q(windows), Qt::DisplayRole);
        }
    };
    rename();
    QObject::connect(model, &QAbstractItemModel::dataChanged, &dialog, rename);
}

// Sizes the picker so that what it shows reads whole: a side bar as wide as
// its longest place name, a modified-date column as wide as a date of this
// locale, and a dialog wide enough for both next to the other columns (no
// wider than the window it opens over).
void FitPickerToItsNames(QFileDialog& dialog, const QWidget* over)
{
    dialog.setViewMode(QFileDialog::Detail);
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (sidebar == nullptr || sidebar->model() == nullptr || details == nullptr)
        return;
    int placesWidth = 0;
    for (int row = 0; row < sidebar->model()->rowCount(); ++row)
        placesWidth =
            std::max(placesWidth, sidebar->sizeHintForIndex(sidebar->model()->index(row, 0)).width());
    // Room for the frame and for a scroll bar, should the places ever need
    // one.
    placesWidth += 2 * sidebar->frameWidth() + sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    sidebar->setMinimumWidth(placesWidth);

    QHeaderView* header = details->header();
    const QFontMetrics metrics(details->font());
    // The widest date of any month, with two-digit day and a late hour, as
    // the detail view writes it.
    int dateWidth = 0;
    for (int month = 1; month <= 12; ++month)
        dateWidth = std::max(
            dateWidth, metrics.horizontalAdvance(QLocale::system().toString(
                           QDateTime(QDate(2000, month, 28), QTime(23, 58, 58)), QLocale::ShortFormat)));
    const int cellMargins =
        2 * (details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1) + 8;
    header->resizeSection(3, std::max(header->sectionSize(3), dateWidth + cellMargins));
    // A date the sample did not foresee (another calendar's longer month
    // name) widens the column once its folder is read.
    if (auto* files = qobject_cast<QFileSystemModel*>(details->model()))
        QObject::connect(files, &QFileSystemModel::directoryLoaded, details, [details] {
            const int before = details->columnWidth(3);
            details->resizeColumnToContents(3);
            if (details->columnWidth(3) < before)
                details->setColumnWidth(3, before);
        });

    int columns = 0;
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c))
            columns += header->sectionSize(c);
    const int chrome = 2 * details->frameWidth() + details->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                       60; // margins, handle
    int width = std::max(dialog.sizeHint().width(), placesWidth + columns + chrome);
    if (over != nullptr && over->window() != nullptr)
        width = std::min(width, over->window()->width() - 20);
    dialog.resize(std::max(width, dialog.width()), std::max(dialog.sizeHint().height(), 440));
}

class QtFolderPicker : public FolderPickerService {
public:
    bool BrowseForFolder(QWidget* parent, const std::wstring& title, const std::wstring& initialFolder,
                         std::wstring& chosen) override
    {
        if (NobodySees())
            return false;
        // The user thinks in the machine's drives, not in where the prefix
        // lies on the host: the dialog opens on them and names the folder
        // it shows as a Windows path.
        QFileDialog dialog(parent, Q(title), HostText(FolderPickerStart(initialFolder)));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QList<QUrl> places;
        for (const std::wstring& place : FolderPickerPlaces())
            if (const QString host = HostText(place); !host.isEmpty())
                places << QUrl::fromLocalFile(host);
        dialog.setSidebarUrls(places);
        NamePlacesAsWindows(dialog);
        FitPickerToItsNames(dialog, parent);
        // The folder's host path is no name the user knows: the label in
        // front of it says the Windows path instead.
        if (auto* lookIn = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo")))
            lookIn->hide();
        const QString base = Q(title);
        auto name = [&dialog, base](const QString& folder) {
            const std::wstring windows = fs::ToWindowsPath(std::filesystem::path(folder.toStdString()));
            dialog.setWindowTitle(windows.empty() ? base : base + QStringLiteral(" - ") + Q(windows));
            dialog.setLabelText(QFileDialog::LookIn,
                                windows.empty() ? QStringLiteral("Look in:") : Q(windows));
        };
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, name);
        name(dialog.directory().absolutePath());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        const QString picked = dialog.selectedFiles().first();
        std::wstring windows = fs::ToWindowsPath(std::filesystem::path(picked.toStdString()));
        if (windows.empty())
            return false; // no drive of the prefix reaches that folder
        {
            std::lock_guard lock(g_lastFolderLock);
            g_lastFolder = windows;
        }
        chosen = windows;
        return true;
    }
};

// Starts xdg-open with the target as its one argument; no shell is involved,
// so nothing in the target can become a command.
DWORD RunXdgOpen(const QString& argument)
{
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{argument})) {
        debug::Output(L"shell: xdg-open could not be started");
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

class XdgShell : public ShellService {
public:
    DWORD Open(const std::wstring& target) override
    {
        if (IsOpenableUrl(target))
            return RunXdgOpen(Q(target));
        auto host = target.empty() ? std::nullopt : fs::HostPath(target);
        if (!host || !std::filesystem::exists(*host))
            return ERROR_INVALID_PARAMETER;
        // An absolute host path starts with "/", so it can never pass for an option.
        return RunXdgOpen(QString::fromStdString(std::filesystem::absolute(*host).string()));
    }

    DWORD OpenFolder(const std::wstring& folder) override
    {
        auto host = folder.empty() ? std::nullopt : fs::HostPath(folder);
        if (!host || !QFileInfo(QString::fromStdString(host->string())).isDir())
            return ERROR_DIRECTORY;
        return RunXdgOpen(QString::fromStdString(std::filesystem::absolute(*host).string()));
    }
};

// One line for an operation the restart left undone: the file and why.
std::wstring NotDoneLine(const fs::PendingFileFailure& failure)
{
    const fs::PendingFileOperation& op = failure.operation;
    const std::wstring why = SystemErrorLine(failure.error);
    if (op.target.empty())
        return op.source + L" was not deleted: " + why;
    return op.source + L" was not moved to " + op.target + L": " + why;
}

class PrefixReboot : public RebootService {
public:
    BOOL RequestReboot() override
    {
        requested_ = true;
        std::vector<fs::PendingFileFailure> notDone;
        const int done = fs::RunPendingFileOperations(&notDone);
        const DWORD error = GetLastError();
        debug::OutputF(L"restart requested: %d pending file operations carried out, %zu not", done,
                       notDone.size());
        std::wstring said;
        if (!notDone.empty()) {
            said = L"The restart could not finish everything that waited for it. " +
                   text::CountText(notDone.size(), L"file stayed", L"files stayed") + L":";
            for (const fs::PendingFileFailure& failure : notDone)
                said += L"\n" + NotDoneLine(failure);
        }
        if (done < 0) {
            if (!said.empty())
                said += L"\n";
            said += L"The list of file operations waiting for the restart could not be read or emptied: " +
                    SystemErrorLine(error);
        }
        std::lock_guard lock(mutex_);
        outcome_ = std::move(said);
        return TRUE;
    }
    bool RebootRequested() const override { return requested_; }
    std::wstring Outcome() const override
    {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

private:
    std::atomic<bool> requested_{false};
    mutable std::mutex mutex_;
    std::wstring outcome_;
};

QtMessageBoxes g_realBoxes;
QtFolderPicker g_realPicker;
XdgShell g_realShell;
PrefixReboot g_realReboot;

std::atomic<MessageBoxService*> g_boxes{nullptr};
std::atomic<FolderPickerService*> g_picker{nullptr};
std::atomic<ShellService*> g_shell{nullptr};
std::atomic<RebootService*> g_reboot{nullptr};

template <class T, class R> T* Current(std::atomic<T*>& slot, R& real)
{
    T* s = slot.load();
    return s != nullptr ? s : &real;
}

template <class T, class R> T* Swap(std::atomic<T*>& slot, T* service, R& real)
{
    T* old = slot.exchange(service);
    return old != nullptr ? old : &real;
}

} // namespace

int MessageBox(QWidget* parent, const std::wstring& text, const std::wstring& caption, UINT type)
{
    return Current(g_boxes, g_realBoxes)->Show(parent, text, caption, type);
}

MessageBoxService* SetMessageBoxService(MessageBoxService* service)
{
    return Swap<MessageBoxService>(g_boxes, service == &g_realBoxes ? nullptr : service, g_realBoxes);
}

int LeastActingAnswer(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

void SetNobodySees(bool nobodySees)
{
    g_nobodySees = nobodySees;
}

bool NobodySees()
{
    return g_nobodySees.load();
}

void SayUnseen(const std::wstring& text)
{
    const QByteArray program = QCoreApplication::applicationName().toUtf8();
    const QByteArray said = Q(text).toUtf8();
    if (program.isEmpty())
        std::fprintf(stderr, "%s\n", said.constData());
    else
        std::fprintf(stderr, "%s: %s\n", program.constData(), said.constData());
    std::fflush(stderr);
}

void DismissOpenQuestions()
{
    // A popup menu holds the pointer and the keyboard while it is open; a
    // bounded number of rounds, as closing one may open none other.
    for (int round = 0; round < 16; ++round) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr)
            break;
        popup->close();
    }
    // Each box or dialog runs its own loop; rejected, it ends that loop and
    // gives its caller the answer of its close button (or, for one that must
    // first stop its work, starts that stop).
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog != nullptr && dialog->isVisible())
            dialog->reject();
}

std::wstring FolderPickerStart(const std::wstring& initialFolder)
{
    auto exists = [](const std::wstring& folder) {
        std::error_code ec;
        const auto host = fs::HostPath(folder);
        return host && std::filesystem::is_directory(*host, ec);
    };
    if (!initialFolder.empty() && exists(initialFolder))
        return initialFolder;
    {
        std::lock_guard lock(g_lastFolderLock);
        if (!g_lastFolder.empty() && exists(g_lastFolder))
            return g_lastFolder;
    }
    return L"C:\\";
}

std::vector<std::wstring> FolderPickerPlaces()
{
    std::vector<std::wstring> places;
    const DWORD drives = fs::GetLogicalDrives();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        if (!(drives & (DWORD(1) << (letter - L'A'))))
            continue;
        const std::wstring root{letter, L':', L'\\'};
        const auto host = fs::HostPath(root);
        // The drive that stands for the host's root is not the machine's.
        if (!host || std::filesystem::path(*host).lexically_normal() == std::filesystem::path("/"))
            continue;
        places.push_back(root);
    }
    for (int csidl : {env::CSIDL_DESKTOPDIRECTORY, env::CSIDL_PERSONAL, env::CSIDL_MYPICTURES,
                      env::CSIDL_MYMUSIC, env::CSIDL_MYVIDEO}) {
        std::wstring folder;
        std::error_code ec;
        if (env::FolderPath(csidl, 0, folder) >= 0 && !folder.empty())
            if (const auto host = fs::HostPath(folder); host && std::filesystem::is_directory(*host, ec))
                places.push_back(folder);
    }
    return places;
}

bool BrowseForFolder(QWidget* parent, const std::wstring& title, const std::wstring& initialFolder,
                     std::wstring& chosen)
{
    return Current(g_picker, g_realPicker)->BrowseForFolder(parent, title, initialFolder, chosen);
}

FolderPickerService* SetFolderPickerService(FolderPickerService* service)
{
    return Swap<FolderPickerService>(g_picker, service == &g_realPicker ? nullptr : service, g_realPicker);
}

DWORD ShellOpen(const std::wstring& target)
{
    return Current(g_shell, g_realShell)->Open(target);
}
DWORD ShellOpenFolder(const std::wstring& folder)
{
    return Current(g_shell, g_realShell)->OpenFolder(folder);
}

ShellService* SetShellService(ShellService* service)
{
    return Swap<ShellService>(g_shell, service == &g_realShell ? nullptr : service, g_realShell);
}

BOOL RequestReboot()
{
    return Current(g_reboot, g_realReboot)->RequestReboot();
}
bool RebootRequested()
{
    return Current(g_reboot, g_realReboot)->RebootRequested();
}
std::wstring RebootOutcome()
{
    return Current(g_reboot, g_realReboot)->Outcome();
}

RebootService* SetRebootService(RebootService* service)
{
    return Swap<RebootService>(g_reboot, service == &g_realReboot ? nullptr : service, g_realReboot);
}

bool IsOpenableUrl(const std::wstring& target)
{
    const QString t = Q(target).trimmed();
    if (t != Q(target))
        return false;
    for (const char* scheme : {"http://", "https://", "mailto:"})
        if (t.startsWith(QLatin1String(scheme), Qt::CaseInsensitive) && t.size() > int(std::strlen(scheme)))
            return !t.contains(QChar(0)) && !t.contains(QLatin1Char('\n')) && !t.contains(QLatin1Char('\r'));
    return false;
}

} // namespace platform::ui
