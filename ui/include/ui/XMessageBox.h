// XMessageBox.h - the program's message box: the platform box's text,
// caption and style flags, plus custom button captions, more button sets,
// a "Don't ask me again" check box, a count-down that presses the default
// button, a count-down that keeps the buttons disabled, Report and Help
// buttons, placement, colours, copying to the clipboard (Ctrl+C) and
// answers remembered in the registry.
//
// The box is a modal dialog (CXDialogTemplate, object name "XMessageBox")
// whose controls carry their ids as object names: the buttons their result
// ids ("1", "6", "23" ...), the message text "1001", the icon "1000" and the
// check box "5555". Window thread only.
#pragma once

#include "platform/ui/services.h"
#include "platform/ui/timers.h"

#include <QDialog>
#include <QRect>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace ui {

// ---- style flags beyond the platform message box's
constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
constexpr UINT MB_CONTINUEABORT = 0x7;
constexpr UINT MB_SKIPSKIPALLCANCEL = 0x8;
constexpr UINT MB_IGNOREIGNOREALLCANCEL = 0x9;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFBUTTON4 = 0x300;
constexpr UINT MB_DEFBUTTON5 = 0x400;
constexpr UINT MB_DEFBUTTON6 = 0x500;
constexpr UINT MB_DEFMASK = 0xF00;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_HELP = 0x4000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;
constexpr UINT MB_DONOTASKAGAIN = 0x01000000;
constexpr UINT MB_DONOTTELLAGAIN = 0x02000000;
constexpr UINT MB_DONOTSHOWAGAIN = 0x04000000;
constexpr UINT MB_YESTOALL = 0x08000000;
constexpr UINT MB_NOTOALL = 0x10000000;
constexpr UINT MB_NORESOURCE = 0x20000000;
constexpr UINT MB_NOSOUND = 0x40000000;
constexpr UINT MB_CHECKBOXFLAGS = MB_DONOTASKAGAIN | MB_DONOTTELLAGAIN | MB_DONOTSHOWAGAIN;
// Added to the result when the count-down pressed the default button.
constexpr DWORD MB_TIMEOUT = 0x80000000;

// ---- result ids beyond the platform's
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;
constexpr int IDSKIP = 14;
constexpr int IDSKIPALL = 15;
constexpr int IDIGNOREALL = 16;
constexpr int IDYESTOALL = 19;
constexpr int IDNOTOALL = 20;
constexpr int IDCUSTOM1 = 23;
constexpr int IDCUSTOM2 = 24;
constexpr int IDCUSTOM3 = 25;
constexpr int IDCUSTOM4 = 26;
constexpr int IDHELPBUTTON = 300;
constexpr int IDREPORT = 301;

// ---- control ids
constexpr int IDC_XMB_ICON = 1000;
constexpr int IDC_XMB_TEXT = 1001;
constexpr int IDC_XMB_CHECKBOX = 5555;

// ---- options
constexpr DWORD XMSGBOX_OPTIONS_RIGHT_JUSTIFY_BUTTONS = 0x1;
constexpr DWORD XMSGBOX_OPTIONS_VISTA_STYLE = 0x2;
constexpr DWORD XMSGBOX_OPTIONS_NARROW = 0x4;

// A text, or the id of a string-table text (ids up to 0xFFFF), or nothing.
class XMsgText {
public:
    XMsgText() = default;
    XMsgText(const wchar_t* text) : null_(text == nullptr), text_(text != nullptr ? text : L"") {}
    XMsgText(std::wstring text) : null_(false), text_(std::move(text)) {}
    static XMsgText Id(UINT id)
    {
        XMsgText t;
        t.null_ = false;
        t.id_ = id & 0xFFFF;
        t.isId_ = true;
        return t;
    }
    bool IsNull() const { return null_; }
    bool IsId() const { return isId_; }
    UINT IdValue() const { return id_; }
    const std::wstring& Text() const { return text_; }

private:
    bool null_ = true;
    bool isId_ = false;
    UINT id_ = 0;
    std::wstring text_;
};

struct XMSGBOXPARAMS {
    // Context id of the Help button's help file.
    UINT helpContext = 0;
    // Seconds until the default button is pressed; above 999: 10.
    int timeoutSeconds = 0;
    // Seconds during which every button and the Close command are disabled;
    // above 999: 10.
    int disabledSeconds = 0;
    // Screen position of the box; both 0: centred on the owner.
    int x = 0;
    int y = 0;
    DWORD options = 0;
    // Where string ids are looked up; empty: the program's string table.
    std::function<std::wstring(UINT)> strings;
    // A custom icon instead of the style's: an image file (a path relative
    // to the program folder or absolute).
    std::wstring iconName;
    // Custom buttons: "\n"-separated captions (the id is tried first).
    UINT customButtonsId = 0;
    std::wstring customButtons;
    // Caption of the Report button (default "Re&port").
    UINT reportCaptionId = 0;
    std::wstring reportCaption;
    // The middle part of the key of remembered answers.
    std::wstring registryPath;
    // The text and number a remembered answer's value name is made from;
    // without answer text nothing is remembered.
    std::wstring answerText;
    int answerNumber = 0;
    // With a callback, a Report button calls it with the message text and
    // the user data; the box stays open.
    DWORD reportUserData = 0;
    std::function<void(const std::wstring& text, DWORD userData)> reportCallback;
    // Colours of the message area (GDI colours; -1: none).
    DWORD textColour = DWORD(-1);
    DWORD backgroundColour = DWORD(-1);
    // Each non-empty entry replaces the caption of the table at its index
    // (see XMessageBoxCaption).
    bool overrideCaptions = false;
    std::array<std::wstring, 19> captions;
};

// Shows the box and returns the pressed button's id, with the check box's
// flag when it was ticked and MB_TIMEOUT when the count-down pressed it.
// An answer remembered with its check box ticked is returned at once
// without showing anything.
int XMessageBox(QWidget* owner, const XMsgText& text, const XMsgText& caption, UINT style,
                XMSGBOXPARAMS* params = nullptr);

// The built-in caption of index 0 to 18 of the caption table ("&Abort" ...
// "Y&es to All"), and its string id.
std::wstring XMessageBoxCaption(int index);
UINT XMessageBoxCaptionId(int index);

// Remembered answers: HKEY_CURRENT_USER\Software\<registryPath>\<program
// file name>\XMessageBox, one REG_DWORD per question.
std::wstring XMessageBoxKeyPath(const std::wstring& registryPath);
std::wstring XMessageBoxValueName(const std::wstring& answerText, int answerNumber);

// One control of the box as laid out: kind, id, rectangle, caption.
struct CXDialogItem {
    enum Kind { Icon, Text, Button, CheckBox };
    Kind kind;
    int id;
    QRect rect;
    std::wstring caption;
};

// The box: laid out in memory as a list of items, then run modally.
class CXDialogTemplate : public QDialog {
    Q_OBJECT
public:
    CXDialogTemplate(QWidget* owner, const std::wstring& text, const std::wstring& caption, UINT style,
                     const XMSGBOXPARAMS& params);
    ~CXDialogTemplate() override;

    const std::vector<CXDialogItem>& Items() const { return items_; }
    QSize BoxSize() const { return boxSize_; }
    // The buttons' result ids in order, and the default one.
    std::vector<int> ButtonIds() const;
    int DefaultButtonId() const { return defaultId_; }
    QPushButton* Button(int id) const;
    QCheckBox* CheckBox() const { return checkBox_; }
    // What Escape and the Close command give (0: nothing).
    int CancelResult() const { return cancelId_; }
    // Presses a button as a click does.
    void Press(int id);
    // Timer 1 counts the time-out down, timer 2 the disabled time.
    platform::ui::WindowTimers& Timers() { return timers_; }
    // The box as Ctrl+C copies it.
    std::wstring ClipboardText() const;

    int Run();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    struct ButtonSpec {
        int id;
        std::wstring caption;
    };
    std::wstring LookUp(UINT id, const std::wstring& fallback) const;
    std::wstring Caption(int index) const;
    void Layout(const std::vector<ButtonSpec>& buttons, const std::wstring& checkCaption);
    void Materialise();
    void Finish(int id, bool timedOut);
    void StopCountDown();
    void OnTimer(UINT_PTR id);
    void SetButtonsEnabled(bool enabled);

    std::wstring text_;
    std::wstring caption_;
    UINT style_;
    XMSGBOXPARAMS params_;
    bool vista_ = false;
    std::vector<CXDialogItem> items_;
    std::vector<ButtonSpec> buttons_;
    QSize boxSize_;
    QRect textRect_;
    int defaultId_ = 0;
    int cancelId_ = 0;
    int timeoutLeft_ = 0;
    int disabledLeft_ = 0;
    std::wstring defaultCaption_;
    QCheckBox* checkBox_ = nullptr;
    QLabel* textLabel_ = nullptr;
    std::vector<QPushButton*> buttonWidgets_;
    platform::ui::WindowTimers timers_;
};

} // namespace ui
