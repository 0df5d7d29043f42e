// The one-field dialogs of the session (password prompt, memo, debug connection): a
// label, a drawn field holding a line edit, and two buttons at the bottom right.
#pragma once

#include <QString>

#include "common/ui/fonts.h"
#include "common/ui/framed_window.h"
#include "common/ui/geometry.h"

class QLineEdit;

namespace pekto {

struct FieldDialogLayout {
    ui::Rect label;
    ui::Rect field;
    ui::Rect primary;    // the main button
    ui::Rect secondary;  // cancel or close
};
// primaryLeftDips: the main button's left edge, counted from the right edge less S(16)
// (176 for the prompt, 160 for the others); it always ends S(88) from there.
FieldDialogLayout fieldDialogLayout(const ui::Rect& client, int captionH, int primaryLeftDips);

// A dialog of that shape; the subclass names its texts and acts on the buttons.
class FieldDialog : public ui::FramedWindow {
    Q_OBJECT

public:
    struct Texts {
        QString title;
        QString label;
        QString primary;
        QString secondary;
    };
    FieldDialog(QWidget* owner, const Texts& texts, int widthDips, int heightDips, int primaryLeftDips,
                const ui::Type& type);
    QLineEdit* edit() const { return edit_; }

protected:
    // The main button or Enter, run from the event loop (the request is posted, as a
    // window message would be): its nested loops never run inside an input handler of
    // the dialog, which may be deleted meanwhile.
    virtual void primaryClicked() = 0;
    void postPrimary();
    virtual void secondaryClicked() { close(); }
    // The caption text; the title unless the subclass says more.
    virtual QString captionText() const { return texts_.title; }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void clickContent(ui::Point p) override;
    void hoverMoved(ui::Point p) override;
    void hoverLeft() override;

private:
    FieldDialogLayout layout() const;
    void setHotButton(int hot);

    Texts texts_;
    int primaryLeftDips_;
    const ui::Type& type_;
    QLineEdit* edit_;
    int hotButton_ = 0;  // 0 none, 1 primary, 2 secondary
};

}  // namespace pekto
