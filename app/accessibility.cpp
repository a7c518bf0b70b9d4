// SPDX-License-Identifier: GPL-3.0-or-later
#include "accessibility.h"

#include "ui_form1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>

namespace koriva::app {

namespace {

// Set on a widget that assistive technology must not be offered.
constexpr char kWithheld[] = "korivaWithheldFromAssistiveTechnology";

// A frame whose withheld children are left out of what it reports.
class FrameWithholding : public QAccessibleWidget {
public:
    explicit FrameWithholding(QWidget* frame) : QAccessibleWidget(frame, QAccessible::Border) {}

    // The count, child() and indexOfChild() all work from offered(), so an index means the same
    // widget in each of them. With a second child of three withheld, the count is 2 and index 1 is
    // the third child.
    [[nodiscard]] int childCount() const override { return static_cast<int>(offered().size()); }

    [[nodiscard]] QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> children = offered();
        // An index from before a child was removed or withheld can now lie past the end, and it
        // gets null instead of reading outside the list.
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child == nullptr)
            return -1;
        // The cast gives null for an object that is gone or is no widget. The list holds no null,
        // so the search then ends in -1, as it does for a withheld child.
        return static_cast<int>(offered().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    // Built anew on each call and kept nowhere, so children added, removed or withheld later count
    // from the next call on. The order is that of the frame's child list.
    [[nodiscard]] QList<QWidget*> offered() const
    {
        QList<QWidget*> children;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            // Layouts and other plain objects fail the cast, and a child that is a window of its
            // own is no content of the frame. A widget on which the property was never set reads
            // as false and stays in.
            if (child != nullptr && !child->isWindow() && !child->property(kWithheld).toBool())
                children.append(child);
        }
        return children;
    }
};

// Null means "not mine" and lets Qt go on to its other factories, so a frame with nothing withheld
// keeps its usual interface. Qt owns and caches what is returned, so the property has to be set
// before the frame is first asked for.
QAccessibleInterface* withholdingFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QFrame") || !object->isWidgetType())
        return nullptr;
    auto* frame = static_cast<QWidget*>(object);
    for (QObject* child : frame->children()) {
        // The mark is looked for on direct children alone, so a marked widget deeper down does not
        // bring its outer frame here.
        if (child->property(kWithheld).toBool())
            return new FrameWithholding(frame);
    }
    return nullptr;
}

}  // namespace

void DescribeForAssistiveTechnology(Ui::TForm1& controls)
{
    Ui::TForm1& ui = controls;
    ui.TrackBar1->setAccessibleName(QStringLiteral("Volume"));
    ui.TrackBar1->setAccessibleDescription(QStringLiteral("Volume of the stream, from 0 (silent) to 100"));
    ui.ProgressBar1->setAccessibleName(QStringLiteral("Left level"));
    ui.ProgressBar1->setAccessibleDescription(QStringLiteral("Output level of the left channel"));
    ui.ProgressBar2->setAccessibleName(QStringLiteral("Right level"));
    ui.ProgressBar2->setAccessibleDescription(QStringLiteral("Output level of the right channel"));
    ui.Image1->setAccessibleName(QStringLiteral("KORIVA FM logo"));
    ui.Image1->setAccessibleDescription(QStringLiteral("The station's logo"));
    ui.Memo1->setAccessibleName(QStringLiteral("Version"));
    ui.Memo1->setAccessibleDescription(QStringLiteral("The player's version"));
    ui.Label4->setAccessibleDescription(QStringLiteral("Connection state"));
    ui.Label3->setAccessibleDescription(QStringLiteral("Title now playing"));
    ui.Label5->setAccessibleDescription(QStringLiteral("Bitrate"));

    // The proxy box lies below the window's edge: it is there for the
    // keyboard alone, and a screen reader would only describe a place
    // nobody can see.
    ui.GroupBox3->setProperty(kWithheld, true);
    // Qt's factory list belongs to the whole process, so the static installs the factory on the
    // first call and not again for a further window. The comma supplies the value, as
    // installFactory returns none.
    static const bool installed = (QAccessible::installFactory(withholdingFactory), true);
    (void)installed;
}

}  // namespace koriva::app
