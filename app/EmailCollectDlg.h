// EmailCollectDlg.h - CEmailCollectDlg, the newsletter subscription form the
// main window offers after start-up: first and last name, the e-mail address
// typed twice (CEmailEdit fields, which take typing only), the newsletter
// opt-in and "Do not show this message again". Submit stays disabled until
// both names are filled in, the address is valid and the confirmation
// equals it; each field is green when it is good and yellow while it is not.
//
// Submit posts the form to the installation's form server (settings.xml
// EMAIL_FORM_URL + "/email/fromapp/", verified HTTPS only) with every value
// percent-encoded, so a name holding "&" or "=" stays one value. A reply of
// "ok" (any case, blanks around it) ends the form and sets the profile's
// "EmailCollected"; anything else keeps the form open with string 228. The
// names and the address go nowhere else: not to the debug output, not to a
// trace and not to the profile.
//
// Window thread only; the post blocks the form until the server answers.
#pragma once

#include "platform/wintypes.h"

#include <QColor>
#include <QDialog>
#include <QRect>

#include <memory>
#include <string>

class QCheckBox;
class QImage;
class QLineEdit;
class QPushButton;

namespace ui {
class CLinkField;
class CThemeLabel;
} // namespace ui

namespace app {

class CEmailEdit;

class CEmailCollectDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 413 };
    static constexpr UINT kSubmit = 1320;
    static constexpr UINT kSubscribe = 1321;
    static constexpr UINT kFirstNameLabel = 1322; // then last name, address, confirmation
    static constexpr UINT kFirstName = 1329;
    static constexpr UINT kLastName = 1326;
    static constexpr UINT kEmail = 1327;
    static constexpr UINT kConfirm = 1328;
    static constexpr UINT kDontAsk = 1330;
    static constexpr UINT kDontAskLabel = 1331;
    // The privacy-policy link of the lower link field.
    static constexpr int kPrivacyLinkId = 2;

    // The colours of the form: its background (the menu colour) and the
    // fields' good and not-yet-good states.
    static const QColor kMenuColour;
    static const QColor kGoodColour;
    static const QColor kPendingColour;

    explicit CEmailCollectDlg(QWidget* parent = nullptr);
    ~CEmailCollectDlg() override;

    // An address is valid when it has one "@", not first, and after it a
    // last "." followed by at least one character.
    static bool IsValidEmailAddress(const std::wstring& address);

    // 1 when the form should come again: neither "Do not show this message
    // again" ticked nor the address collected.
    BOOL GetPromptAgain();
    bool Collected() const { return collected_; }

    // Ends the form with `result`; "Do not show this message again" is
    // read before the form goes.
    void done(int result) override;

    // Posts the form; true when the server took it (the form then ends
    // with 1), false when string 228 was shown and the form stays.
    bool SubmitEmailForm();

    // The controls (tests drive them as a user would).
    QLineEdit* Field(UINT id) const;
    QCheckBox* SubscribeBox() const { return subscribe_; }
    QCheckBox* DontAskBox() const { return dontAsk_; }
    QPushButton* SubmitButton() const { return submit_; }
    ui::CLinkField& InviteLink() { return *invite_; }
    ui::CLinkField& PrivacyLink() { return *privacy_; }
    QRect LogoRect() const { return logoRect_; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();
    void OnFieldChanged();
    void Colour(QLineEdit* field, bool good);
    // The encoded form text, in the fields' fixed order.
    std::string FormText() const;
    // 0 when the server answered 200 (its reply in `reply`), else -1.
    int PostForm(const std::string& body, std::wstring& reply) const;

    QCheckBox* subscribe_ = nullptr;
    QCheckBox* dontAsk_ = nullptr;
    QPushButton* submit_ = nullptr;
    QLineEdit* firstName_ = nullptr;
    QLineEdit* lastName_ = nullptr;
    CEmailEdit* email_ = nullptr;
    CEmailEdit* confirm_ = nullptr;
    ui::CThemeLabel* labels_[4] = {};
    ui::CThemeLabel* dontAskLabel_ = nullptr;
    std::unique_ptr<ui::CLinkField> invite_;
    std::unique_ptr<ui::CLinkField> privacy_;
    std::unique_ptr<QImage> logo_;
    QRect logoRect_;
    bool dontShowAgain_ = false;
    bool collected_ = false;
    bool dismissed_ = false;
};

} // namespace app
