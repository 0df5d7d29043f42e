// The frame every window of the kit follows: a frameless top-level widget painting wash,
// caption, its own content and the outline; moved and resized from the kit's hit test.
//
// Move and resize go to the window manager (startSystemMove/Resize); without one, the
// window follows the pointer itself and keeps its minimum size. A release that ends a
// drag is never a click. A drag also ends when the pointer moves without the button held,
// leaves the window or the window loses the focus (X11 often keeps the release of a move
// the window manager ran). The window is deleted when closed (set WA_DeleteOnClose off to keep it).
#pragma once

#include <QPoint>
#include <QWidget>

#include "common/ui/chrome.h"
#include "common/ui/kit_constants.h"

class QPainter;

namespace pekto::ui {

struct FrameStyle {
    bool resizable = false;  // edges and corners resize the window
    bool hasMax = false;
    bool hasMemo = false;
    int captionDips = kDialogCaptionH;
    int extraDips = 0;  // width of the caption's extra area
};

class FramedWindow : public QWidget {
    Q_OBJECT

public:
    // An owner makes this an owned window: above the owner and destroyed with it.
    explicit FramedWindow(const FrameStyle& style, QWidget* owner = nullptr);

    Rect clientRect() const { return {0, 0, width(), height()}; }
    const FrameStyle& frameStyle() const { return style_; }
    Cap hotCap() const { return hot_; }
    // The caption for the current size.
    virtual Chrome currentChrome() const;

protected:
    // What a point of the window is to the frame (edges, corners, caption or client).
    Hit hitAt(Point p) const;
    // A move or resize of the window is under way.
    bool dragging() const { return drag_ == Drag::System || drag_ == Drag::Move || drag_ == Drag::Resize; }

    // Between the caption and the outline.
    virtual void paintContent(QPainter& p, const Rect& client, const Chrome& chrome);
    // A left click (press and release, no drag): caption buttons first, then clickContent.
    virtual void clicked(Point p, const Chrome& chrome);
    virtual void clickContent(Point p);
    // A left press that starts no move or resize.
    virtual void pressContent(Point p);
    // Pointer moves without a drag, after the hot caption button is updated.
    virtual void hoverMoved(Point p);
    virtual void hoverLeft();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Drag { None, Click, System, Move, Resize };

    void setHot(Cap hot);
    void showCursorFor(Hit hit);
    void updateShape();

    FrameStyle style_;
    Cap hot_ = Cap::None;
    Drag drag_ = Drag::None;
    Hit dragEdge_ = Hit::Client;
    QPoint pressGlobal_;
    Rect startFrame_;
};

}  // namespace pekto::ui
