#include "ui/StatusLine.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextDocumentFragment>
#include <map>

#include "platform/access/AccessibleLineEdit.h"
#include "platform/access/Announcer.h"

namespace tessaly {
namespace {

constexpr auto kDropoutSpacing = std::chrono::seconds(10);
const QString kSeparator = QStringLiteral(" | ");

// A status bar named by the line's text.
class CAccessibleStatusLine : public QAccessibleWidget {
  public:
    explicit CAccessibleStatusLine(CStatusLine* line)
        : QAccessibleWidget(line, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<CStatusLine*>(widget())->PlainText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* StatusLineFactory(const QString& /*key*/, QObject* object) {
    if (auto* line = qobject_cast<CStatusLine*>(object)) return new CAccessibleStatusLine(line);
    return nullptr;
}

QStringList PartsOf(const QString& richText) {
    QStringList parts = QTextDocumentFragment::fromHtml(richText).toPlainText().split('|');
    for (QString& part : parts) part = part.simplified();
    parts.removeAll(QString());
    return parts;
}

}  // namespace

CStatusLine::CStatusLine(QWidget* parent)
    : QLabel(parent),
      m_pAnnouncer(new CAnnouncer(parent)),
      m_clock([] { return std::chrono::steady_clock::now(); }) {
    InstallAccessibility();
    QAccessible::installFactory(StatusLineFactory);
    setObjectName("status");
    setTextFormat(Qt::RichText);
    // Tab reaches it and a screen reader reads it; it takes no input.
    setFocusPolicy(Qt::TabFocus);
}

QString CStatusLine::PlainText() const { return PartsOf(text()).join(kSeparator); }

void CStatusLine::Announce(const QString& text) { m_pAnnouncer->Announce(text); }

QString CStatusLine::KeyOf(const QString& part) {
    if (part == "Sound on" || part == "Sound off") return QStringLiteral("Sound");
    if (part == "RX" || part == "TX") return QStringLiteral("RX/TX");
    QString first = part.section(' ', 0, 0);
    if (first == "REC" || first == "PLAY" || first == "latency" || first == "dropouts") {
        return first;
    }
    // Anything else is a note (a failed device).
    return QStringLiteral("note");
}

QString CStatusLine::Spoken(const QString& part) {
    // A recording's time runs on: "REC 0:05 take.wav" is spoken "REC take.wav".
    if (KeyOf(part) == "REC") {
        QStringList words = part.split(' ');
        if (words.size() >= 2) words.removeAt(1);
        return words.join(' ');
    }
    return part;
}

void CStatusLine::SetStatus(const QString& richText) {
    if (text() != richText) setText(richText);
    const QStringList parts = PartsOf(richText);
    std::map<QString, QString> before;
    std::map<QString, QString> now;
    for (const QString& p : m_lastParts) before[KeyOf(p)] = Spoken(p);
    for (const QString& p : parts) now[KeyOf(p)] = Spoken(p);
    m_lastParts = parts;
    if (m_bFirst) {
        // The line as the window opens is read with the window, not spoken as news.
        m_bFirst = false;
        m_strDropoutsSpoken = now.count("dropouts") != 0 ? now["dropouts"] : QString();
        return;
    }

    QStringList news;
    for (const auto& [key, spoken] : now) {
        if (key == "latency" || key == "dropouts") continue;
        const auto was = before.find(key);
        if (was == before.end() || was->second != spoken) news << spoken;
    }
    for (const auto& [key, spoken] : before) {
        if (key == "REC" && now.count(key) == 0) news << QStringLiteral("REC ended");
        if (key == "PLAY" && now.count(key) == 0) news << QStringLiteral("PLAY ended");
    }
    // The dropout count: a change is spoken at once after a quiet while, else when the spacing
    // has passed (a later update brings it).
    const auto dropouts = now.find(QStringLiteral("dropouts"));
    if (dropouts != now.end() && dropouts->second != m_strDropoutsSpoken &&
        dropouts->second != QStringLiteral("dropouts 0")) {
        const auto t = m_clock();
        if (m_strDropoutsSpoken.isEmpty() || t - m_tDropoutsSpoken >= kDropoutSpacing) {
            news << dropouts->second;
            m_strDropoutsSpoken = dropouts->second;
            m_tDropoutsSpoken = t;
        }
    } else if (dropouts == now.end()) {
        m_strDropoutsSpoken.clear();
    }
    // "Sound on" and "TX" first, as the line shows them.
    std::stable_sort(news.begin(), news.end(), [](const QString& a, const QString& b) {
        auto rank = [](const QString& s) {
            const QString k = KeyOf(s);
            return k == "Sound" ? 0 : k == "RX/TX" ? 1 : 2;
        };
        return rank(a) < rank(b);
    });
    if (!news.isEmpty()) Announce(news.join(", "));
}

}  // namespace tessaly
