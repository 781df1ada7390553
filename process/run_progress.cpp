/*
 * Measures how long a run has worked and turns its reports into a rate, a time left and progress
 * texts. RunClock leaves paused time out of its reading. ProgressMeter has no clock of its own: it
 * works from the times given to update, so its texts stand still between reports.
 */
#include "process/run_progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

RunClock::RunClock()
{
    m_timer.start();
}

RunClock::RunClock(TimeSource now)
    : m_now(std::move(now))
{
    m_timer.start();
}

qint64 RunClock::now() const
{
    return m_now ? m_now() : m_timer.elapsed();
}

// Paused from 1000 to 4000, a clock whose source began at 0 reads 1000 throughout the pause and
// 2000 at 5000.
qint64 RunClock::elapsed() const
{
    const qint64 t = isPaused() ? m_pausedAt : now();
    return t - m_pausedMs;
}

void RunClock::pause()
{
    if (m_pauses++ == 0) m_pausedAt = now();
}

// Only the resume that matches the outermost pause adds its length; one without a pause is
// ignored.
void RunClock::resume()
{
    if (m_pauses == 0) return;
    if (--m_pauses == 0) m_pausedMs += std::max<qint64>(0, now() - m_pausedAt);
}

void ProgressMeter::update(int position, int count, qint64 nowMs)
{
    count = std::max(count, 0);
    position = std::clamp(position, 0, count);
    if (!m_running || position < m_position) {
        // A first report, or a run that started again from the top.
        m_running = true;
        m_firstPosition = position;
        m_firstMs = nowMs;
    }
    m_position = position;
    m_count = count;
    m_nowMs = nowMs;
}

// From position 2 at 1000 ms to 12 at 3000 ms is 10 entries in 2 s, so 5.0 per second. With a
// count of 40, secondsLeft rounds 28 / 5 = 5.6 to 6.
double ProgressMeter::rate() const
{
    const qint64 elapsed = m_nowMs - m_firstMs;
    const int done = m_position - m_firstPosition;
    if (!m_running || elapsed <= 0 || done <= 0) return 0.0;
    return done * 1000.0 / double(elapsed);
}

int ProgressMeter::secondsLeft() const
{
    const double r = rate();
    if (r <= 0.0) return -1;
    return int(std::lround((m_count - m_position) / r));
}

QString ProgressMeter::text() const
{
    QString out = QStringLiteral("%1/%2").arg(m_position).arg(m_count);
    const int left = secondsLeft();
    if (left < 0) return out;
    out += QStringLiteral(" - %1 frames/s - ").arg(rate(), 0, 'f', 1);
    if (left >= 3600)
        out += QStringLiteral("%1:%2:%3 left")
                   .arg(left / 3600)
                   .arg(left / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(left % 60, 2, 10, QLatin1Char('0'));
    else
        out += QStringLiteral("%1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    return out;
}

QString ProgressMeter::consoleLine(int barWidth) const
{
    barWidth = std::max(barWidth, 1);
    // 12 of 40 fills 3 of 10 characters. The product is formed in 64 bits so that a large count
    // cannot overflow it.
    const int filled = m_count > 0 ? int(qint64(barWidth) * m_position / m_count) : 0;
    QString line = QLatin1Char('[') + QString(filled, u'=') + QString(barWidth - filled, u' ')
        + QStringLiteral("] %1/%2").arg(m_position).arg(m_count);
    const int left = secondsLeft();
    if (left >= 0)
        line += QStringLiteral("  %1 frames/s  %2:%3 left")
                    .arg(rate(), 0, 'f', 1)
                    .arg(left / 60)
                    .arg(left % 60, 2, 10, QLatin1Char('0'));
    return line;
}
