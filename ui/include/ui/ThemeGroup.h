// ThemeGroup.h - the heading of a group of controls on a skinned page: a
// caption band with an optional image at its left and a line under it that
// fades from the line start colour to the line end colour. It takes its
// parent's image beneath it as background (CTransparentParent) and draws
// straight onto itself on any other parent. Window thread only.
#pragma once

#include "platform/wintypes.h"
#include "ui/GdiPlusString.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <memory>
#include <string>

class QPainter;

namespace ui {

class CThemeGroup : public QWidget {
    Q_OBJECT
public:
    explicit CThemeGroup(QWidget* parent = nullptr);
    ~CThemeGroup() override;

    // Stores the caption and places the group in `parent` at `rect` under
    // the control id `id`; shown at once.
    bool Create(const std::wstring& caption, const QRect& rect, QWidget* parent, UINT id);
    // Loads the image straight from the path (a relative path from the
    // current folder, the program folder); an empty path is ignored, an
    // unreadable one leaves no image.
    void SetImage(const std::wstring& path);
    // Caption alignment: 0x300 centred, 0x200 right, anything else left.
    void SetAlignment(UINT alignment) { alignment_ = alignment; }

    const std::wstring& Caption() const { return caption_; }
    const QImage* Image() const { return image_.get(); }
    // The height of the caption band for the present caption and image.
    int BandHeight();
    // The y of the line under the caption.
    int LineY() { return BandHeight() - 2; }

    void Draw(QPainter& g);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    DWORD textColour_;
    DWORD lineEndColour_;
    DWORD lineStartColour_;
    QFont font_;
    std::unique_ptr<QImage> image_;
    std::wstring caption_;
    CGdiPlusString path_;
    UINT alignment_ = 0;
};

} // namespace ui
