#include "platform/access/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "platform/access/AccessibleLineEdit.h"

namespace tessaly {
namespace {

// The notification's description: its role, and the message as its name.
class CAccessibleAnnouncer : public QAccessibleWidget {
  public:
    explicit CAccessibleAnnouncer(CAnnouncer* announcer)
        : QAccessibleWidget(announcer, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<CAnnouncer*>(widget())->Text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* AnnouncerFactory(const QString& /*key*/, QObject* object) {
    if (auto* announcer = qobject_cast<CAnnouncer*>(object)) {
        return new CAccessibleAnnouncer(announcer);
    }
    return nullptr;
}

}  // namespace

CAnnouncer::CAnnouncer(QWidget* window) : QWidget(window) {
    InstallAccessibility();
    QAccessible::installFactory(AnnouncerFactory);
    setObjectName("announcer");
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
}

void CAnnouncer::Announce(const QString& text) {
    if (text.isEmpty()) return;
    m_strText = text;
    QAccessibleEvent name(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
    // A screen reader presents a notification when it appears; this one appears anew with
    // every message.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace tessaly
