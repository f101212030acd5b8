#include "ui/chanel.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>

#include "editor/chanel_table.h"

Chanel::Chanel(QWidget* parent) : QComboBox(parent) {
    // The names are the channel table's alone, and may be a list several
    // selectors share: what is typed never joins them.
    setInsertPolicy(QComboBox::NoInsert);
}

void Chanel::setText(QString text) {
    // A selector that is not editable has no line edit; the text then follows
    // the chosen item alone.
    QLineEdit* edit = lineEdit();
    if (edit == nullptr) {
        return;
    }
    // The arrow keys and the list step on from the channel shown; a name the
    // table does not hold selects no item.
    setCurrentIndex(findText(text, Qt::MatchExactly));
    edit->setText(text);
    // The shown text always names the module's frequency, so it is not typed.
    edit->setReadOnly(true);
    // A name wider than the box shows its beginning, never its end alone.
    edit->setCursorPosition(0);
}

void Chanel::wheelEvent(QWheelEvent* event) {
    // Scrolling the window over a row must not retune the module.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

int Chanel::width_for_names() const {
    const QFontMetrics metrics = lineEdit() ? lineEdit()->fontMetrics() : fontMetrics();
    // Shaping a hundred names costs more than the rest of a layout pass, and
    // the sixteen selectors ask for it many times while the window is built:
    // the widest name is measured once per font and list of names.
    // No channel has a negative frequency, so this is the unknown name.
    QStringList names{ChanelTable::name_by_frequency(-1.0)};
    names.reserve(count() + 1);
    for (int i = 0; i < count(); ++i) {
        names << itemText(i);
    }
    struct Measured {
        QString key;
        QStringList names;
        int width = 0;
    };
    static Measured last;
    const QWidget* text_widget = lineEdit() ? static_cast<const QWidget*>(lineEdit()) : this;
    const QString key =
        text_widget->font().key() + QLatin1Char('@') + QString::number(text_widget->logicalDpiY());
    if (last.key != key || last.names != names) {
        int widest = 0;
        for (const QString& name : qAsConst(names)) {
            widest = qMax(widest, metrics.horizontalAdvance(name));
        }
        last = Measured{key, names, widest};
    }
    // The line edit keeps two pixels clear on either side of its text, and a
    // pixel of the frame rounding.
    const QSize contents(last.width + 2 * 2 + 2, metrics.height());
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this).width();
}

QSize Chanel::minimumSizeHint() const {
    QSize hint = QComboBox::minimumSizeHint();
    hint.setWidth(qMax(hint.width(), width_for_names()));
    return hint;
}

QSize Chanel::sizeHint() const {
    QSize hint = QComboBox::sizeHint();
    hint.setWidth(qMax(hint.width(), width_for_names()));
    return hint;
}
