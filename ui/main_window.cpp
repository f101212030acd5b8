#include "ui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHostInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStringListModel>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/components.h"
#include "device/port_name.h"
#include "editor/chanel_table.h"
#include "editor/editor_commands.h"
#include "editor/editor_logging.h"
#include "editor/editor_observers.h"
#include "history/alarm_book.h"
#include "history/history_logging.h"
#include "history/history_store.h"
#include "levels/levels_observers.h"
#include "link/config_changes.h"
#include "link/event_log_file.h"
#include "link/link_status.h"
#include "link/module_errors.h"
#include "link/module_label.h"
#include "ui/about_dialog.h"
#include "ui/alarm_list.h"
#include "ui/chanel.h"
#include "ui/compare_dialog.h"
#include "ui/connected_modules_observer.h"
#include "ui/eliding_label.h"
#include "ui/event_log_view.h"
#include "ui/frequency.h"
#include "ui/led.h"
#include "ui/port_choices.h"
#include "ui/scale.h"
#include "ui/status_message.h"
#include "ui/traffic_view.h"
#include "ui/trend_view.h"
#include "ui/window_log.h"
#include "ui_main_window.h"

namespace {

const QString CsvFilter = QStringLiteral("CSV (*.csv)");

// The module rows. They scroll only where the screen is too low for them; the
// window's own size is the rows' at their tightest, as the form lays them out.
class RowsArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        return widget()->minimumSizeHint() +
               QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    // As wide as the rows, so that only the height gives way.
    QSize minimumSizeHint() const override {
        const QSize rows = sizeHint();
        return QSize(rows.width(), std::min(rows.height(), 4 * fontMetrics().height()));
    }
};

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      ui_(new Ui::MainWindow),
      application_title_(QObject::tr("Демодулятор ЗЕНТАР-4")),
      frequency_prefix_(QStringLiteral("Frequency_")),
      chanel_prefix_(QStringLiteral("ChanelSelector_")),
      diagnostic_prefix_(QStringLiteral("Diagnostic_")),
      scale_prefix_(QStringLiteral("Scale_")),
      led_prefix_(QStringLiteral("Led_")) {
    ui_->setupUi(this);
    auto* rows = new RowsArea(this);
    rows->setObjectName(QStringLiteral("ModuleRowsArea"));
    rows->setFrameShape(QFrame::NoFrame);
    rows->setWidgetResizable(true);
    rows->setWidget(takeCentralWidget());
    setCentralWidget(rows);

    AbstractSettings* settings = Components::Settings();
    AbstractComPortManager* port = Components::ComPortManager();
    AbstractPresetManager* presets = Components::PresetManager();

    connect(ui_->OpenAction, &QAction::triggered, this, &MainWindow::OnOpen);
    connect(ui_->OpenButton, &QPushButton::clicked, this, &MainWindow::OnOpen);
    connect(ui_->SaveAction, &QAction::triggered, this, &MainWindow::OnSave);
    connect(ui_->SaveButton, &QPushButton::clicked, this, &MainWindow::OnSave);
    connect(ui_->SaveAsAction, &QAction::triggered, this, &MainWindow::OnSaveAs);
    SetUpCompareAction();
    connect(ui_->UndoAction, &QAction::triggered, this, &MainWindow::OnUndo);
    connect(ui_->UndoButton, &QPushButton::clicked, this, &MainWindow::OnUndo);
    connect(ui_->RedoAction, &QAction::triggered, this, &MainWindow::OnRedo);
    connect(ui_->RedoButton, &QPushButton::clicked, this, &MainWindow::OnRedo);
    connect(ui_->RequestConfigAction, &QAction::triggered, this, &MainWindow::OnRequestConfig);
    connect(ui_->RequestConfigButton, &QPushButton::clicked, this, &MainWindow::OnRequestConfig);
    connect(ui_->SendConfigAction, &QAction::triggered, this, &MainWindow::OnSendConfigButton);
    connect(ui_->SendConfigButton, &QPushButton::clicked, this, &MainWindow::OnSendConfigButton);
    connect(ui_->PortSelectionMenu, &QMenu::aboutToShow, this, &MainWindow::OnUpdatePortList);
    connect(ui_->PortSelectionMenu, &QMenu::triggered, this, &MainWindow::OnOpenPort);
    connect(ui_->ExitAction, &QAction::triggered, this, &MainWindow::OnExit);
    connect(ui_->ClosePortAction, &QAction::triggered, this, &MainWindow::OnClosePort);
    connect(ui_->AutoConnectionAction, &QAction::toggled, settings,
            &AbstractSettings::set_auto_connect);
    connect(ui_->ToggleDiagnostic, &QCheckBox::clicked, this, &MainWindow::OnToggleDiagnostics);
    connect(port, &AbstractComPortManager::on_open, this, &MainWindow::OnPortOpen);
    connect(port, &AbstractComPortManager::on_open_error, this, [this](const QString& message) {
        other_port_.clear();
        // A failed open may have closed the port that was open before.
        ShowPortState(Components::ComPortManager()->is_open());
        OnError(message);
    });
    connect(port, &AbstractComPortManager::on_close, this, &MainWindow::OnPortClose);
    connect(port, &AbstractComPortManager::on_id, this, &MainWindow::OnId);
    connect(port, &AbstractComPortManager::on_disconnect, this, &MainWindow::OnDisconnect);
    connect(settings, &AbstractSettings::on_auto_connection_changed, ui_->AutoConnectionAction,
            &QAction::setChecked);
    // Function objects take the window as context, so the components cannot
    // reach a window that is already gone.
    connect(presets, &AbstractPresetManager::on_has_changes, this, [this](bool) { UpdateTitle(); });
    connect(port, &AbstractComPortManager::on_config, this, [this](const DeviceConfig& config) {
        LogEvent(lcLink(), tr("Конфигурация прочитана из устройства"));
        if (Components::LastReadReplacedEdits()) {
            TellWriteOutcome(tr("Неотправленные изменения заменены конфигурацией, прочитанной из "
                                "устройства; Ctrl+Z возвращает их"),
                             lcEditor());
        }
        if (!pending_write_) {
            return;
        }
        const bool same = *pending_write_ == config;
        pending_write_.reset();
        TellWriteOutcome(same ? tr("Конфигурация записана и прочитана обратно без расхождений")
                              : tr("Конфигурация записана, но прочитанная обратно отличается от "
                                   "посланной"));
    });
    connect(port, &AbstractComPortManager::on_loss, this, [this](LinkLoss reason) {
        if (!pending_write_) {
            return;
        }
        pending_write_.reset();
        switch (reason) {
            case LinkLoss::Rejected:
                TellWriteOutcome(tr("Устройство отвергло посланную конфигурацию"));
                return;
            case LinkLoss::ClosedByOperator:
                TellWriteOutcome(tr("Запись конфигурации прервана: порт закрыт"));
                return;
            case LinkLoss::NoAnswer:
            case LinkLoss::Garbled:
            case LinkLoss::DsrDropped: {
                const QString text = tr("Устройство не ответило на запись конфигурации (тайм-аут)");
                TellWriteOutcome(text);
                // As clear as a rejection: the operator must not take the
                // write for done.
                OnError(text + QLatin1Char('\n') +
                        tr("Неизвестно, записана ли конфигурация: прочитайте её из устройства "
                           "и сравните."));
                return;
            }
            default: {
                const QString text = tr("Запись конфигурации прервана: связь потеряна (%1)")
                                         .arg(LinkStatus::reason_text(reason));
                TellWriteOutcome(text);
                OnError(text);
                return;
            }
        }
    });
    connect(port, &AbstractComPortManager::on_error, this, [this] {
        OnError(tr("Устройство сообщило об ошибке при установке посланной конфигурации!"));
    });
    connect(presets, &AbstractPresetManager::on_error, this, [this](const QString& message) {
        ++file_errors_;
        LogEvent(lcEditor(), message);
        OnError(message);
    });
    connect(ui_->ShowAboutAction, &QAction::triggered, this, [this] {
        auto* dialog = new AboutDialog(this);
        if (link_status_->state() == LinkStatus::State::Connected && link_status_->device_id()) {
            dialog->set_device(*link_status_->device_id(), link_status_->port());
        }
        dialog->show();
    });
    const QString pasport_url = settings->device_pasport_url();
    connect(ui_->OpenPasportAction, &QAction::triggered, this, [this, pasport_url] {
        if (QDesktopServices::openUrl(QUrl(pasport_url, QUrl::TolerantMode))) {
            return;
        }
        qCInfo(zentarUi, "No browser for %s", qUtf8Printable(pasport_url));
        // The address can be copied from the box and opened elsewhere.
        QMessageBox* box =
            ShowError(tr("Не удалось открыть браузер. Паспорт устройства находится по адресу:") +
                      QLatin1Char('\n') + pasport_url);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    });

    ui_->AutoConnectionAction->setChecked(settings->auto_connect());

    SetDeviceControlsEnabled(false);
    port_open_ = port->is_open();

    for (uint8_t n = 0; n < ModuleCount; ++n) {
        BindModule(n);
    }

    AbstractEditor* editor = Components::Editor();
    QPushButton* undo_button = ui_->UndoButton;
    QPushButton* redo_button = ui_->RedoButton;
    QAction* undo_action = ui_->UndoAction;
    QAction* redo_action = ui_->RedoAction;
    QCheckBox* toggle = ui_->ToggleDiagnostic;
    // Each observer is given the widget its callable drives, so the editor
    // drops it once the window is gone.
    editor->subscribe(std::make_shared<UndoObserver>(
        [undo_button](bool enabled) { undo_button->setEnabled(enabled); }, undo_button));
    editor->subscribe(std::make_shared<RedoObserver>(
        [redo_button](bool enabled) { redo_button->setEnabled(enabled); }, redo_button));
    editor->subscribe(std::make_shared<UndoObserver>(
        [undo_action](bool enabled) { undo_action->setEnabled(enabled); }, undo_action));
    editor->subscribe(std::make_shared<RedoObserver>(
        [redo_action](bool enabled) { redo_action->setEnabled(enabled); }, redo_action));
    editor->subscribe(std::make_shared<ToggleDiagnosticsObserver>(
        [toggle](Qt::CheckState state) { toggle->setCheckState(state); }, toggle));

    SetUpStatusBar();
    SetUpPortMenu();
    SetUpEventDock();
    SetUpTrafficDock();
    Components::Start();
    if (!Components::AwaitedPort().isEmpty()) {
        link_status_->waiting(Components::AwaitedPort(), Components::AwaitedPortReason());
    }
    UpdateTitle();
    resize(NaturalSize());
}

QSize MainWindow::NaturalSize() {
    // A style sheet set after construction changes the rows' sizes only
    // once the layouts have taken the requests it posted.
    ensurePolished();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The scroll area does not pass its rows' new size on by itself.
    centralWidget()->updateGeometry();
    layout()->activate();
    return QSize(minimumSizeHint().width(), sizeHint().height());
}

void MainWindow::FitToScreen() {
    if (const QScreen* screen = this->screen()) {
        FitToScreen(screen->availableGeometry());
    }
}

// Kept at the form's size where that fits, the rows left whole. On a lower
// screen the window takes the height there is and its rows scroll, with room
// for the scroll bar beside them.
void MainWindow::FitToScreen(const QRect& available) {
    available_ = available;
    const QSize frame = frameGeometry().size() - size();
    const QSize room = available.size() - frame;
    QSize fitted = NaturalSize();
    if (fitted.height() > room.height()) {
        fitted.setHeight(room.height());
        fitted.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    }
    // Wide enough for what the status bar says (the port's name is in it),
    // where the screen has room for that.
    fitted.setWidth(
        std::min(std::max(fitted.width(), statusBar()->sizeHint().width()), room.width()));
    size_without_docks_ = QSize();
    setFixedSize(fitted);
    // Where it was put, the status bar may be below the screen's edge.
    const QRect outer = frameGeometry();
    const int x = std::clamp(outer.x(), available.left(),
                             std::max(available.left(), available.right() + 1 - outer.width()));
    const int y = std::clamp(outer.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - outer.height()));
    if (x != outer.x() || y != outer.y()) {
        move(x, y);
    }
}

QRect MainWindow::AvailableGeometry() const {
    if (available_.isValid()) {
        return available_;
    }
    const QScreen* screen = this->screen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void MainWindow::SetUpStatusBar() {
    link_status_ = new LinkStatus(Components::ComPortManager(), this);
    // Kept beside the settings, where an operator already looks for the
    // application's files.
    event_log_ = new EventLogFile(QFileInfo(settings_file_name())
                                      .absoluteDir()
                                      .filePath(QStringLiteral("zentar4-events.log")),
                                  EventLogFile::DefaultLimit,
                                  Components::Settings()->event_log_files(), this);
    connect(link_status_, &LinkStatus::event, this,
            [this](const QString& text) { LogEvent(lcLink(), text); });
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("StatusArea"));
    status_message_ = new StatusMessage(area);
    status_message_->setObjectName(QStringLiteral("StatusMessage"));
    link_state_label_ = new ElidingLabel(area);
    link_state_label_->setObjectName(QStringLiteral("LinkStateLabel"));
    link_counters_label_ = new ElidingLabel(area);
    link_counters_label_->setObjectName(QStringLiteral("LinkCountersLabel"));
    // One above the other: side by side they would not fit the window's
    // width. All are permanent widgets, so a menu's status tip, which the
    // status bar shows as its own passing message, hides none of them.
    auto* rows = new QVBoxLayout(area);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(status_message_);
    rows->addWidget(link_state_label_);
    rows->addWidget(link_counters_label_);
    statusBar()->addPermanentWidget(area, 1);
    connect(event_log_, &EventLogFile::failed, this, [this](const QString& text) {
        status_message_->show_message(text);
        event_view_->append_line(EventLogFile::line(text));
    });
    const auto show_state = [this] { link_state_label_->set_full_text(link_status_->text()); };
    connect(link_status_, &LinkStatus::changed, this, show_state);
    show_state();
    // The counters change with every frame; reading them a few times a
    // second is all an operator can follow and costs the poll cycle nothing.
    auto* counters_timer = new QTimer(this);
    const auto show_counters = [this] {
        link_counters_label_->set_full_text(link_status_->counters_text());
    };
    connect(counters_timer, &QTimer::timeout, this, show_counters);
    counters_timer->start(500);
    show_counters();
}

void MainWindow::LogEvent(const QLoggingCategory& category, const QString& text) {
    const QString line = event_log_->append(text);
    qCInfo(category).noquote() << text;
    if (event_view_ != nullptr) {
        event_view_->append_line(line);
    }
}

QMenu* MainWindow::ViewMenu() {
    if (auto* menu = findChild<QMenu*>(QStringLiteral("ViewMenu"))) {
        return menu;
    }
    auto* menu = new QMenu(tr("Вид"), ui_->MainMenu);
    menu->setObjectName(QStringLiteral("ViewMenu"));
    // Before the help menu, which stays last.
    ui_->MainMenu->insertMenu(ui_->menu_2->menuAction(), menu);
    return menu;
}

void MainWindow::SetUpEventDock() {
    auto* dock = new QDockWidget(tr("Журнал событий"), this);
    dock->setObjectName(QStringLiteral("EventLogDock"));
    event_view_ = new EventLogView(dock);
    event_view_->setObjectName(QStringLiteral("EventLogView"));
    dock->setWidget(event_view_);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();
    QAction* toggle = dock->toggleViewAction();
    toggle->setObjectName(QStringLiteral("ShowEventLogAction"));
    ViewMenu()->addAction(toggle);
    FitToDock(dock);

    auto* errors =
        new ModuleErrors(Components::LevelsIndicator(), Components::ComPortManager(), this);
    connect(errors, &ModuleErrors::changed, this, [this](uint8_t n, bool error) {
        LogEvent(lcLevels(), ModuleErrors::event_text(n, error));
    });
    connect(errors, &ModuleErrors::flapping_told, this,
            [this](uint8_t, const QString& text) { LogEvent(lcLevels(), text); });
}

void MainWindow::SetUpTrafficDock() {
    auto* dock = new QDockWidget(tr("Обмен по линии"), this);
    dock->setObjectName(QStringLiteral("TrafficDock"));
    auto* view = new TrafficView(Components::ComPortManager(), dock);
    view->setObjectName(QStringLiteral("TrafficView"));
    dock->setWidget(view);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    // Below the event log rather than beside it: both lines are long, and
    // the window is narrow.
    if (auto* events = findChild<QDockWidget*>(QStringLiteral("EventLogDock"))) {
        splitDockWidget(events, dock, Qt::Vertical);
    }
    dock->hide();
    // Frames are copied only while somebody can see them.
    connect(dock, &QDockWidget::visibilityChanged, view, &TrafficView::listen);
    QAction* toggle = dock->toggleViewAction();
    toggle->setObjectName(QStringLiteral("ShowTrafficAction"));
    ViewMenu()->addAction(toggle);
    FitToDock(dock);
}

void MainWindow::FitToDock(QDockWidget* dock) {
    fitted_docks_ << dock;
    connect(dock, &QDockWidget::visibilityChanged, this, &MainWindow::FitToDocks);
    connect(dock, &QDockWidget::topLevelChanged, this, &MainWindow::FitToDocks);
}

// A window of fixed size would squeeze its rows to make room for a dock; it
// grows by the docks' heights instead (they stand one above the other), and
// shrinks back when they go. Where the screen has no room for that, the
// docks float beside the window.
void MainWindow::FitToDocks() {
    // The layout raises the minimum for a dock on its own; the maximum
    // still tells a window of fixed size, and that size.
    if (maximumSize() == QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) {
        return;
    }
    if (!size_without_docks_.isValid()) {
        size_without_docks_ = maximumSize();
    }
    int height = 0;
    QList<QDockWidget*> shown;
    QList<int> heights;
    // Each docked one comes with a separator above it, which the rows would
    // otherwise give up (and scroll for).
    const int separator = style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this);
    for (QDockWidget* dock : qAsConst(fitted_docks_)) {
        if (dock->isVisibleTo(this) && !dock->isFloating()) {
            shown << dock;
            heights << std::max(DockHeight, dock->minimumSizeHint().height());
            height += heights.last() + separator;
        }
    }
    const QRect room = AvailableGeometry();
    const int frame = frameGeometry().height() - this->height();
    if (room.isValid() && height > 0 &&
        size_without_docks_.height() + height + frame > room.height()) {
        for (int i = 0; i < shown.size(); ++i) {
            // Floating changes what is docked, which brings this back for
            // the docks that remain.
            shown[i]->setFloating(true);
            PlaceFloatingDock(shown[i], QSize(size_without_docks_.width(), heights[i]));
        }
        setFixedSize(size_without_docks_);
        return;
    }
    setFixedSize(size_without_docks_.width(), size_without_docks_.height() + height);
    if (!shown.isEmpty()) {
        resizeDocks(shown, heights, Qt::Vertical);
    }
}

// Beside the window where the screen has room for it, else at the screen's
// edge over the window; below the docks floating there already, so that a
// second one does not hide the first.
void MainWindow::PlaceFloatingDock(QDockWidget* dock, const QSize& size) {
    const QRect room = AvailableGeometry();
    const QRect window = frameGeometry();
    const QMargins frame(geometry().left() - window.left(), geometry().top() - window.top(),
                         window.right() - geometry().right(),
                         window.bottom() - geometry().bottom());
    QSize outer = size.grownBy(frame).boundedTo(room.size());
    // Narrower, where that keeps it off the window and it still shows a line.
    const int beside = std::max(room.right() - window.right(), window.left() - room.left());
    const int least = dock->minimumSizeHint().width() + frame.left() + frame.right();
    if (beside < outer.width() && beside >= least) {
        outer.setWidth(beside);
    }
    QList<QRect> taken;
    for (QDockWidget* other : qAsConst(fitted_docks_)) {
        if (other != dock && other->isFloating() && other->isVisibleTo(this)) {
            taken << other->frameGeometry();
        }
    }
    int x = window.right() + 1;
    if (x + outer.width() - 1 > room.right()) {
        x = window.left() - outer.width();
    }
    if (x < room.left()) {
        x = room.right() + 1 - outer.width();
    }
    const int top = std::clamp(window.top(), room.top(), room.bottom() + 1 - outer.height());
    QRect spot(QPoint(x, top), outer);
    for (QRect candidate = spot; candidate.bottom() <= room.bottom();
         candidate.translate(0, outer.height())) {
        const bool free = std::none_of(taken.cbegin(), taken.cend(), [&](const QRect& other) {
            return other.intersects(candidate);
        });
        if (free) {
            spot = candidate;
            break;
        }
    }
    dock->setGeometry(
        QRect(spot.topLeft() + QPoint(frame.left(), frame.top()), outer.shrunkBy(frame)));
}

MainWindow::~MainWindow() {
    // The base destructor still hides the window, which takes the focus from
    // a frequency box and makes it report its value; by then this object is
    // no MainWindow any more, so nothing may lead back into it.
    const QList<QObject*> children = findChildren<QObject*>();
    for (QObject* child : children) {
        child->disconnect(this);
    }
    Components::ComPortManager()->disconnect(this);
    Components::ComPortManager()->disconnect(link_status_);
    Components::PresetManager()->disconnect(this);
    delete ui_;
}

void MainWindow::BindModule(uint8_t n) {
    const QString number = QString::number(n);
    auto* frequency = findChild<Frequency*>(frequency_prefix_ + number);
    auto* chanel = findChild<Chanel*>(chanel_prefix_ + number);
    auto* diagnostic = findChild<QCheckBox*>(diagnostic_prefix_ + number);
    auto* scale = findChild<Scale*>(scale_prefix_ + number);
    auto* led = findChild<Led*>(led_prefix_ + number);
    Q_ASSERT(frequency && chanel && diagnostic && scale && led);

    if (!chanel_names_) {
        chanel_names_ = new QStringListModel(Components::ChanelNames(), this);
    }
    chanel->setModel(chanel_names_);
    led->set_demod_number(n);

    connect(chanel, &QComboBox::textActivated, this,
            [this, n](const QString& name) { OnChanelSelected(n, name); });
    connect(frequency, &Frequency::ValueChanged, this,
            [this, n](double value) { OnFrequencyChanged(n, value); });
    connect(diagnostic, &QCheckBox::clicked, this,
            [this, n](bool checked) { OnDiagnosticChanged(n, checked); });
    connect(led, &Led::clicked, this, [n] {
        Components::Editor()->execute(
            std::make_shared<SetControlDemodCommand>(ConfigOptions::ControlDemod(n)));
    });

    AbstractEditor* editor = Components::Editor();
    editor->subscribe(std::make_shared<FrequencyObserver>(
        n, [frequency](double value) { frequency->set_frequency(value); }, nullptr, frequency));
    editor->subscribe(std::make_shared<FrequencyObserver>(
        n, nullptr, [chanel](const QString& name) { chanel->setText(name); }, chanel));
    editor->subscribe(std::make_shared<DiagnosticObserver>(
        n, [diagnostic](bool checked) { diagnostic->setChecked(checked); }, diagnostic));
    editor->subscribe(std::make_shared<ControlDemodObserver<Led>>(n, led));

    AbstractLevelsIndicator* levels = Components::LevelsIndicator();
    levels->subscribe(std::make_shared<ConnectedModulesObserver>(frequency, n));
    levels->subscribe(std::make_shared<ConnectedModulesObserver>(chanel, n));
    levels->subscribe(std::make_shared<ConnectedModulesObserver>(diagnostic, n));
    levels->subscribe(std::make_shared<ScaleObserver<Scale>>(n, scale));
    levels->subscribe(std::make_shared<IndicatorObserver<Led>>(n, led));
}

void MainWindow::SetDeviceControlsEnabled(bool enabled) {
    ui_->SendConfigButton->setEnabled(enabled);
    ui_->SendConfigAction->setEnabled(enabled);
    ui_->RequestConfigButton->setEnabled(enabled);
    ui_->RequestConfigAction->setEnabled(enabled);
}

void MainWindow::OnId(uint16_t) {
    SetDeviceControlsEnabled(true);
}

void MainWindow::OnDisconnect() {
    SetDeviceControlsEnabled(false);
}

void MainWindow::OnUpdatePortList() {
    QMenu* menu = ui_->PortSelectionMenu;
    menu->clear();
    // The open port is not offered by the system any more (it is busy), but
    // it is the one the operator most wants to see.
    AbstractComPortManager* manager = Components::ComPortManager();
    const QString open_port = manager->is_open() ? manager->port_name() : QString();
    QStringList ports = Components::AvailablePorts();
    if (!open_port.isEmpty() && !ports.contains(open_port)) {
        ports.prepend(open_port);
    }
    const QList<PortChoice> choices = port_choices(ports, QString::fromLatin1(StablePortFolder));
    for (const PortChoice& choice : choices) {
        // The entry reads as the port's name, the name the manager is given;
        // what the system knows of the port is in its tool tip.
        QAction* entry = menu->addAction(choice.name);
        entry->setData(choice.name);
        entry->setToolTip(choice.text());
        // Only the open port carries a check mark; the others stay plain.
        entry->setCheckable(choice.name == open_port);
        entry->setChecked(choice.name == open_port);
    }
    if (choices.isEmpty()) {
        QAction* none = menu->addAction(tr("Нет доступных портов"));
        none->setEnabled(false);
    }
    menu->addSeparator();
    QAction* other = menu->addAction(tr("Другой порт…"));
    other->setObjectName(QStringLiteral("OtherPortAction"));
}

void MainWindow::SetUpPortMenu() {
    ui_->PortSelectionMenu->setToolTipsVisible(true);
}

void MainWindow::AskForOtherPort() {
    // Opened, not run in a loop of its own: the answer comes back as a
    // signal, and nothing of the window waits inside this call for it.
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("OtherPortDialog"));
    dialog->setWindowTitle(tr("Другой порт"));
    dialog->setLabelText(
        tr("Путь к порту (например, /dev/pts/3 или ссылка на порт)\nили адрес "
           "последовательного сервера: socket://УЗЕЛ:ПОРТ, rfc2217://УЗЕЛ:ПОРТ"));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this](const QString& text) { TryOtherPort(text.trimmed()); });
    dialog->open();
}

// A name typed by hand is checked before the open port is given up for it: a
// typo must not drop a working link, nor stay in the settings for good.
void MainWindow::TryOtherPort(const QString& port) {
    if (port.isEmpty()) {
        return;
    }
    if (!is_network_port(port)) {
        if (!port_present(port)) {
            OnError(
                QCoreApplication::translate("ComPortManagerImplementation", "Порт %1 не найден.")
                    .arg(port));
            return;
        }
        OpenOtherPort(port);
        return;
    }
    QString error;
    const std::optional<NetworkPort> network = parse_network_port(port, &error);
    if (!network) {
        OnError(error);
        return;
    }
    // Looked up without holding up the line; the answer may come after the
    // operator has chosen something else, which then stands.
    const int request = ++other_port_lookup_;
    QHostInfo::lookupHost(network->host, this, [this, port, request](const QHostInfo& info) {
        if (request != other_port_lookup_) {
            return;
        }
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            OnError(QCoreApplication::translate("ComPortManagerImplementation",
                                                "Узел %1 не найден (%2).")
                        .arg(info.hostName(), info.errorString()));
            return;
        }
        OpenOtherPort(port);
    });
}

void MainWindow::OpenOtherPort(const QString& port) {
    ++other_port_lookup_;
    // Remembered once it has opened, so the menu offers it again and a start
    // can connect to it.
    other_port_ = port;
    OpenPort(port);
}

void MainWindow::OpenPort(const QString& port) {
    AbstractComPortManager* manager = Components::ComPortManager();
    if (manager->is_open() && manager->port_name() == port) {
        return;
    }
    Components::StopWaitingForPort();
    link_status_->opening(port);
    manager->open(port);
    ShowPortState(manager->is_open());
}

void MainWindow::OnPortOpen() {
    const QString port = Components::ComPortManager()->port_name();
    if (!other_port_.isEmpty() && other_port_ == port) {
        Components::Settings()->add_extra_port(port);
    }
    other_port_.clear();
    ShowPortState(true);
}

void MainWindow::ShowPortState(bool open) {
    port_open_ = open;
    ui_->ClosePortAction->setEnabled(open);
    if (!open) {
        SetDeviceControlsEnabled(false);
    }
    UpdateTitle();
}

void MainWindow::OnError(QString error_description) {
    qCInfo(zentarUi, "Error shown: %s", qUtf8Printable(error_description));
    ShowError(error_description);
}

// Errors arrive from inside the line's frame handling and from start-up;
// a box that ran its own loop there would hold up the polling until it is
// dismissed and, before the main loop runs, swallow a request to quit.
QMessageBox* MainWindow::ShowError(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Critical, tr("%1 - Ошибка").arg(application_title_),
                                text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::NoButton);
    box->open();
    return box;
}

void MainWindow::OnPortClose() {
    Components::ComPortManager()->reset_statistics();
    // The port is reported closed before it is, so it is not asked.
    ShowPortState(false);
}

void MainWindow::OnOpenPort(QAction* action) {
    if (action->objectName() == QLatin1String("OtherPortAction")) {
        AskForOtherPort();
        return;
    }
    const QString port = action->data().toString();
    if (!port.isEmpty()) {
        OpenPort(port);
    }
}

void MainWindow::OnClosePort() {
    Components::ComPortManager()->close();
    ShowPortState(Components::ComPortManager()->is_open());
}

void MainWindow::OnChanelSelected(uint8_t demod_number, QString ch_name) {
    Components::Editor()->execute(std::make_shared<SetFrequencyCommand>(
        ConfigOptions::Frequency(demod_number, ChanelTable::frequency_by_name(ch_name))));
}

void MainWindow::OnFrequencyChanged(uint8_t demod_number, double freq) {
    Components::Editor()->execute(
        std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(demod_number, freq)));
}

void MainWindow::OnDiagnosticChanged(uint8_t demod_number, bool diagnostic) {
    Components::Editor()->execute(std::make_shared<SetDiagnosticCommand>(
        ConfigOptions::Diagnostic(demod_number, diagnostic)));
}

void MainWindow::OnUndo() {
    Components::Editor()->undo();
}

void MainWindow::OnRedo() {
    Components::Editor()->redo();
}

void MainWindow::OnRequestConfig() {
    Components::RequestConfig();
}

void MainWindow::OnSendConfigButton() {
    ConfirmTypedFrequency();
    const std::optional<DeviceConfig> device = Components::DeviceConfigReported();
    const QStringList changes =
        device ? ConfigChanges::between(*device, Components::ConfigToSend()) : QStringList();
    if (changes.isEmpty()) {
        SendConfig();
        return;
    }
    // Opened, not run in a loop of its own: the write goes out from the
    // answer's signal, with the configuration as it is then.
    auto* box = new QMessageBox(QMessageBox::Question, application_title_,
                                tr("Записать конфигурацию в устройство? Изменится:") +
                                    QLatin1Char('\n') + changes.join(QLatin1Char('\n')),
                                QMessageBox::Yes | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("ConfirmWriteBox"));
    box->button(QMessageBox::Yes)->setText(tr("Записать"));
    box->button(QMessageBox::Cancel)->setText(tr("Отмена"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) {
            SendConfig();
        }
    });
    box->open();
}

void MainWindow::SendConfig() {
    if (!Components::ComPortManager()->is_open()) {
        return;
    }
    pending_write_ = Components::SendConfig();
    TellWriteOutcome(tr("Запись конфигурации в устройство…"));
}

void MainWindow::TellWriteOutcome(const QString& text, const QLoggingCategory& category) {
    LogEvent(category, text);
    status_message_->show_message(text);
}

void MainWindow::SetHistory(history::HistoryReader* reader, AlarmBook* alarms) {
    if (findChild<QMenu*>(QStringLiteral("HistoryMenu"))) {
        return;
    }
    history_ = reader;
    auto* menu = new QMenu(tr("История"), ui_->MainMenu);
    menu->setObjectName(QStringLiteral("HistoryMenu"));
    // Before the help menu, which stays last.
    ui_->MainMenu->insertMenu(ui_->menu_2->menuAction(), menu);
    QAction* trend = menu->addAction(tr("Уровни за период…"));
    trend->setObjectName(QStringLiteral("ShowTrendAction"));
    trend->setStatusTip(tr("График уровней выбранных модулей по истории"));
    trend->setEnabled(reader != nullptr);
    connect(trend, &QAction::triggered, this, &MainWindow::ShowTrend);
    if (!alarms) {
        return;
    }
    alarm_list_ = new AlarmList(
        alarms,
        [this](int module) {
            const auto* chanel = findChild<Chanel*>(chanel_prefix_ + QString::number(module));
            return chanel ? chanel->currentText() : QString();
        },
        this);
    alarm_dock_ = new QDockWidget(alarm_list_->windowTitle(), this);
    alarm_dock_->setObjectName(QStringLiteral("AlarmDock"));
    alarm_dock_->setWidget(alarm_list_);
    addDockWidget(Qt::BottomDockWidgetArea, alarm_dock_);
    QAction* show_alarms = alarm_dock_->toggleViewAction();
    show_alarms->setObjectName(QStringLiteral("ShowAlarmsAction"));
    menu->addAction(show_alarms);
    FitToDock(alarm_dock_);
    // Out of the way until there is something to see; an operator may close
    // it again, the next alarm brings it back.
    alarm_dock_->setVisible(alarm_list_->count() > 0);
    connect(alarm_list_, &AlarmList::alarms_changed, this, &MainWindow::MarkAlarmedModules);
    connect(alarms, &AlarmBook::raised, this, &MainWindow::TellAlarmRaised);
    MarkAlarmedModules();
}

void MainWindow::WatchHistoryStore(HistoryStore* store) {
    if (store == nullptr) {
        return;
    }
    const auto tell = [this](const QString& text) {
        LogEvent(lcHistory(), text);
        status_message_->show_message(text);
    };
    if (!store->error_text().isEmpty()) {
        tell(store->error_text());
    } else {
        connect(store, &HistoryStore::failed, this, tell);
    }
}

void MainWindow::ShowTrend() {
    if (!trend_view_) {
        trend_view_ = new TrendView(history_, this);
        trend_view_->setObjectName(QStringLiteral("TrendView"));
        trend_view_->setWindowFlag(Qt::Window);
        trend_view_->resize(1000, 600);
    }
    trend_view_->show();
    trend_view_->raise();
    trend_view_->activateWindow();
}

void MainWindow::TellAlarmRaised(const history::Alarm& alarm) {
    const QString text = alarm_list_->describe(alarm);
    alarm_dock_->show();
    TellWriteOutcome(text, lcHistory());
    // Where the desktop has no tray the status bar and the list say it alone.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    if (!tray_) {
        QIcon icon = windowIcon();
        if (icon.isNull()) {
            icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
        }
        tray_ = new QSystemTrayIcon(icon, this);
        tray_->setToolTip(application_title_);
        connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
            showNormal();
            raise();
            activateWindow();
            alarm_dock_->show();
        });
        tray_->show();
    }
    tray_->showMessage(application_title_, text, QSystemTrayIcon::Warning);
}

void MainWindow::MarkAlarmedModules() {
    for (int n = 0; n < ModuleCount; ++n) {
        mark_module_row(this, n, alarm_list_->mark(n));
    }
}

void MainWindow::OnToggleDiagnostics(bool checked) {
    Components::Editor()->execute(std::make_shared<ToggleDiagnosticCommand>(checked));
}

void MainWindow::OnOpen() {
    AbstractPresetManager* presets = Components::PresetManager();
    // A loop of its own, as the file is loaded right after; the line goes
    // on being polled under it, as under any nested loop.
    const QString name =
        QFileDialog::getOpenFileName(this, tr("Открыть файл"), presets->file_name(), CsvFilter);
    if (name.isEmpty()) {
        return;
    }
    const int errors_before = file_errors_;
    presets->set_file_name(name);
    presets->load();
    if (file_errors_ == errors_before) {
        chosen_file_name_ = presets->file_name();
        LogEvent(lcEditor(), tr("Открыт файл %1").arg(presets->file_name()));
    }
    UpdateTitle();
}

void MainWindow::SetUpCompareAction() {
    auto* compare = new QAction(tr("Сравнить с файлом…"), this);
    compare->setObjectName(QStringLiteral("CompareAction"));
    const QString tip =
        tr("Сравнить конфигурацию в редакторе с файлом и взять из него выбранные модули");
    compare->setToolTip(tip);
    compare->setStatusTip(tip);
    // With the other file entries, after «Сохранить конфигурацию как ...».
    const QList<QAction*> entries = ui_->menu->actions();
    ui_->menu->insertAction(entries.value(entries.indexOf(ui_->SaveAsAction) + 1), compare);
    connect(compare, &QAction::triggered, this, &MainWindow::OnCompare);
}

void MainWindow::OnCompare() {
    // The edited configuration is compared as the operator sees it.
    ConfirmTypedFrequency();
    // Opened, not run in a loop of its own: the comparison starts from the
    // answer's signal, and the line goes on being polled meanwhile.
    auto* dialog = new QFileDialog(this, tr("Сравнить с файлом"),
                                   Components::PresetManager()->file_name(), CsvFilter);
    dialog->setObjectName(QStringLiteral("CompareFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &MainWindow::CompareWithFile);
    dialog->open();
}

void MainWindow::CompareWithFile(const QString& name) {
    QString error;
    const std::optional<DeviceConfig> file = read_config_file(name, &error);
    if (!file) {
        LogEvent(lcEditor(), error);
        OnError(error);
        return;
    }
    auto* dialog = new CompareDialog(Components::Editor()->config(), *file, name, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QRect window = frameGeometry();
    const QMargins frame(geometry().left() - window.left(), geometry().top() - window.top(),
                         window.right() - geometry().right(),
                         window.bottom() - geometry().bottom());
    dialog->fit_into(AvailableGeometry(), window, frame);
    connect(dialog, &QDialog::accepted, this, [this, dialog, name] {
        AbstractEditor* editor = Components::Editor();
        // Built on the editor as it is now and set in one command, so that
        // one undo takes every module back. Nothing goes to the device.
        editor->execute(std::make_shared<SetConfigCommand>(dialog->merged_into(editor->config())));
        TellWriteOutcome(tr("Из файла %1 взято в редактор: %2")
                             .arg(name, dialog->ticked_names().join(QStringLiteral(", "))),
                         lcEditor());
    });
    dialog->open();
}

void MainWindow::OnSave() {
    Save();
}

void MainWindow::OnSaveAs() {
    SaveAs();
}

bool MainWindow::Save() {
    ConfirmTypedFrequency();
    const QString name = Components::PresetManager()->file_name();
    if (name == chosen_file_name_ && QFileInfo::exists(name)) {
        return SaveConfig();
    }
    return SaveAs();
}

bool MainWindow::SaveAs() {
    ConfirmTypedFrequency();
    AbstractPresetManager* presets = Components::PresetManager();
    QFileDialog dialog(this, tr("Сохранить файл"), presets->file_name(), CsvFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // A loop of its own: closing the window needs to know before it goes
    // whether the edits were saved. The line goes on being polled under it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    presets->set_file_name(dialog.selectedFiles().constFirst());
    chosen_file_name_ = presets->file_name();
    return SaveConfig();
}

bool MainWindow::SaveConfig() {
    const int errors_before = file_errors_;
    Components::SaveConfig();
    UpdateTitle();
    if (file_errors_ != errors_before) {
        return false;
    }
    LogEvent(lcEditor(),
             tr("Конфигурация сохранена в файл %1").arg(Components::PresetManager()->file_name()));
    return true;
}

// Quitting goes through the same save question as closing the window.
void MainWindow::OnExit() {
    close();
}

void MainWindow::UpdateTitle() {
    AbstractPresetManager* presets = Components::PresetManager();
    AbstractComPortManager* port = Components::ComPortManager();
    QString title = QFileInfo(presets->file_name()).fileName() + QStringLiteral("[*]");
    setWindowModified(presets->has_changes());
    if (port_open_) {
        title += QStringLiteral(" [") + port->port_name() + QStringLiteral("]");
    }
    setWindowTitle(title);
}

// A frequency typed but not yet confirmed with Return would otherwise be
// missing from what is saved, sent or asked about.
void MainWindow::ConfirmTypedFrequency() {
    if (auto* box = qobject_cast<Frequency*>(focusWidget())) {
        box->confirm();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    ConfirmTypedFrequency();
    if (!Components::PresetManager()->has_changes()) {
        event->accept();
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, application_title_, tr("Сохранить конфигурацию из редактора?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer == QMessageBox::Cancel) {
        event->ignore();
        return;
    }
    // Closing after a cancelled or failed save would throw the edits away.
    if (answer == QMessageBox::Yes && !Save()) {
        event->ignore();
        return;
    }
    event->accept();
}
