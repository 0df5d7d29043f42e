#include "common/ui/edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QObject>
#include <QPalette>

#include "common/ui/kit_constants.h"

namespace pekto::ui {
namespace {

constexpr const char* kEnterFilterName = "talvo-enter";

class EnterFilter : public QObject {
public:
    explicit EnterFilter(QLineEdit* edit) : QObject(edit) { setObjectName(QLatin1String(kEnterFilterName)); }

    void setAction(std::function<void()> onEnter) { onEnter_ = std::move(onEnter); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        QMetaObject::invokeMethod(watched, onEnter_, Qt::QueuedConnection);
        return true;
    }

private:
    std::function<void()> onEnter_;
};

}  // namespace

void styleEdit(QLineEdit* edit, const Font& font) {
    if (!edit) return;
    edit->setFrame(false);
    if (font.qfont) edit->setFont(*font.qfont);
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, QColor::fromRgba(kColorSurface));
    pal.setColor(QPalette::Window, QColor::fromRgba(kColorSurface));
    pal.setColor(QPalette::Text, QColor::fromRgba(kColorText));
    pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(kColorMuted));
    pal.setColor(QPalette::Highlight, QColor::fromRgba(kColorBorder));
    pal.setColor(QPalette::HighlightedText, QColor::fromRgba(kColorText));
    edit->setPalette(pal);
    edit->setAutoFillBackground(true);
}

void installTabEdit(QLineEdit* edit, std::function<void()> onEnter) {
    if (!edit) return;
    edit->setFocusPolicy(Qt::StrongFocus);
    if (!onEnter) return;
    // A second call changes the action; the field keeps one filter.
    auto* filter = static_cast<EnterFilter*>(
        edit->findChild<QObject*>(QLatin1String(kEnterFilterName), Qt::FindDirectChildrenOnly));
    if (!filter) {
        filter = new EnterFilter(edit);
        edit->installEventFilter(filter);
    }
    filter->setAction(std::move(onEnter));
}

}  // namespace pekto::ui
