#include "sky/ui/night_check_window.h"

#include "lists/list_host.h"
#include "lists/twin_lists.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

NightCheckWindow::NightCheckWindow(QWidget* parent, TwinLists& lists, ListHost& host)
    : QWidget(parent, Qt::Window)
    , m_lists(lists)
    , m_host(host)
{
    setObjectName(QStringLiteral("FormNightCheck"));
    setWindowTitle(QStringLiteral("Check the night"));
    resize(900, 420);
    auto* outer = new QHBoxLayout(this);
    m_chart = new QChartView(this);
    m_chart->setObjectName(QStringLiteral("ChartNight"));
    m_chart->setRenderHint(QPainter::Antialiasing);
    outer->addWidget(m_chart, 3);
    auto* side = new QVBoxLayout;
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("LabelNightReport"));
    m_summary->setWordWrap(true);
    m_summary->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    side->addWidget(m_summary, 1);
    m_untick = new QPushButton(QStringLiteral("Untick the flagged frames"), this);
    m_untick->setObjectName(QStringLiteral("ButtonUntickFlagged"));
    connect(m_untick, &QPushButton::clicked, this, &NightCheckWindow::untickFlagged);
    side->addWidget(m_untick);
    outer->addLayout(side, 1);
}

ListPane& NightCheckWindow::pane()
{
    return m_lists.currentList();
}

void NightCheckWindow::checkCurrentList()
{
    ListPane& list = pane();
    m_positions.clear();
    QStringList names;
    for (int i = 0; i < list.count(); ++i)
        if (list.isActive(i)) {
            m_positions.push_back(i);
            names << list.entry(i).fileName;
        }
    m_host.setBusy(true);
    m_report = CheckNight(names);
    m_host.setBusy(false);
    for (int i = 0; i < list.count(); ++i)
        list.entry(i).highlighted = false;
    for (const int p : flaggedPositions())
        list.entry(p).highlighted = true;
    m_host.paneChanged(list);
    const int unread = int(m_report.frames.size()) - m_report.readCount;
    QString text = QStringLiteral("%1 frame(s) checked").arg(m_report.readCount);
    if (unread > 0) text += QStringLiteral(", %1 unreadable").arg(unread);
    m_summary->setText(text + QStringLiteral(": ") + NightSummary(m_report));
    m_untick->setEnabled(!m_report.flags.empty());
    drawChart();
}

std::vector<int> NightCheckWindow::flaggedPositions() const
{
    std::vector<int> out;
    for (const NightFlag& f : m_report.flags)
        out.push_back(m_positions[std::size_t(f.index)]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void NightCheckWindow::chooseFrame(int index)
{
    if (index < 0 || index >= int(m_positions.size())) return;
    ListPane& list = pane();
    const int p = m_positions[std::size_t(index)];
    if (p >= list.count()) return;
    list.setCurrent(p);
    m_host.paneChanged(list);
    m_host.showPicture(list, p);
}

void NightCheckWindow::untickFlagged()
{
    ListPane& list = pane();
    for (const int p : flaggedPositions())
        if (p < list.count()) list.entry(p).checked = false;
    m_host.paneChanged(list);
}

void NightCheckWindow::drawChart()
{
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("Level and interval along the night"));
    auto* levels = new QLineSeries;
    levels->setName(QStringLiteral("level"));
    auto* intervals = new QLineSeries;
    intervals->setName(QStringLiteral("interval before (s)"));
    auto* flagged = new QScatterSeries;
    flagged->setName(QStringLiteral("flagged"));
    flagged->setColor(Qt::red);
    flagged->setMarkerSize(10);
    double start = 0;
    bool first = true;
    double previous = 0;
    double maxInterval = 1;
    std::vector<bool> isFlagged(m_report.frames.size(), false);
    for (const NightFlag& f : m_report.flags)
        isFlagged[std::size_t(f.index)] = true;
    for (std::size_t i = 0; i < m_report.frames.size(); ++i) {
        const FrameReading& f = m_report.frames[i];
        if (!f.ok) continue;
        if (first) start = f.time;
        const double minutes = (f.time - start) / 60.0;
        levels->append(minutes, f.level);
        if (!first) {
            intervals->append(minutes, f.time - previous);
            maxInterval = std::max(maxInterval, f.time - previous);
        }
        if (isFlagged[i]) flagged->append(minutes, f.level);
        previous = f.time;
        first = false;
    }
    chart->addSeries(levels);
    chart->addSeries(intervals);
    chart->addSeries(flagged);
    auto* x = new QValueAxis;
    x->setTitleText(QStringLiteral("minutes"));
    auto* y = new QValueAxis;
    y->setRange(0, 255);
    y->setTitleText(QStringLiteral("level"));
    auto* seconds = new QValueAxis;
    seconds->setRange(0, std::ceil(maxInterval * 1.1));
    seconds->setTitleText(QStringLiteral("seconds"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->addAxis(seconds, Qt::AlignRight);
    for (QXYSeries* s : { static_cast<QXYSeries*>(levels), static_cast<QXYSeries*>(flagged) }) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    intervals->attachAxis(x);
    intervals->attachAxis(seconds);
    // A click anywhere on a series picks the frame nearest in time.
    const auto pick = [this, start](const QPointF& point) {
        int best = -1;
        double distance = 0;
        for (std::size_t i = 0; i < m_report.frames.size(); ++i) {
            const FrameReading& f = m_report.frames[i];
            if (!f.ok) continue;
            const double d = std::abs((f.time - start) / 60.0 - point.x());
            if (best < 0 || d < distance) {
                best = int(i);
                distance = d;
            }
        }
        chooseFrame(best);
    };
    for (QXYSeries* s : { static_cast<QXYSeries*>(levels), static_cast<QXYSeries*>(intervals),
             static_cast<QXYSeries*>(flagged) })
        connect(s, &QXYSeries::clicked, this, pick);
    QChart* old = m_chart->chart();
    m_chart->setChart(chart);
    delete old;
}

void CheckTheNight(TwinLists& lists, ListHost& host)
{
    // The window belongs to the main window, which outlives it and owns the lists and host.
    QWidget* owner = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("FormMain") && (!owner || w->isActiveWindow()))
            owner = w;
    if (!owner) return;
    auto* window = owner->findChild<NightCheckWindow*>(QStringLiteral("FormNightCheck"));
    if (!window) window = new NightCheckWindow(owner, lists, host);
    window->checkCurrentList();
    window->show();
    window->raise();
}
