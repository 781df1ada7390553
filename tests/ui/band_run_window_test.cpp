#include "band_run_window_test.h"

#include "core/picture_file.h"
#include "modal_script.h"
#include "process/merge_rules.h"
#include "process/run_support.h"
#include "process/stack_run.h"
#include "test_support.h"
#include "view/picture_view.h"
#include "window_helpers.h"

#include <QTest>
#include <QTimer>

namespace {

// The frames folded one after the other: what the one-by-one path makes of them.
ImageBuffer Expected(const QStringList& frames)
{
    MainState scratch;
    RunKernelContext context(scratch);
    ImageBuffer result;
    RebuildResult(result, frames, MergeRuleNamed(u"max")->kernel, &context);
    return result;
}

} // namespace

void BandRunWindowTest::init()
{
    OpenMainWindow(m_dir, m_form);
    m_sawPreview = false;
}

void BandRunWindowTest::cleanup()
{
    if (m_form) m_form->state().resultChanged = false;
    m_form.reset();
    m_dir.reset();
}

QStringList BandRunWindowTest::makeNight(int count)
{
    QStringList names;
    ListPane& left = m_form->state().left;
    // Tall enough for several bands of rows, wide enough that decoding takes a moment.
    const int width = 480, height = 200;
    for (int i = 0; i < count; ++i) {
        ImageBuffer frame = UniformPicture(width, height, { 20 + i, 10, 40 - i });
        for (int y = 0; y < height; ++y)
            for (int x = i * 16; x < i * 16 + 8; ++x) {
                std::uint8_t* px = frame.row(y) + 4 * x;
                px[0] = std::uint8_t(100 + 5 * i);
                px[1] = std::uint8_t(250 - y);
                px[2] = std::uint8_t(60 + i);
            }
        QString name = m_dir->filePath(QStringLiteral("night_%1.jpg").arg(i, 2, 10, QChar(u'0')));
        if (!SavePicture(frame, name)) return {};
        names << name;
        left.append(name);
    }
    m_form->paneChanged(left);
    return names;
}

void BandRunWindowTest::runAddMax(const std::function<void()>& poke, const char* item)
{
    QTimer timer;
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, [&] {
        if (!m_form->state().runActive || QApplication::activeModalWidget()) return;
        if (m_form->view()->isPreviewing()) m_sawPreview = true;
        poke();
    });
    timer.start();
    Trigger(*m_form, item);
    timer.stop();
}

void BandRunWindowTest::viewEndsOnTheWholeResult()
{
    const QStringList frames = makeNight(12);
    QVERIFY(!frames.isEmpty());
    const QString out = m_dir->filePath(QStringLiteral("trail.jpg"));
    ModalScript script;
    script.file(out);
    script.button(QMessageBox::Ok);
    // Show Result toggled on and off again mid-run: the view goes back to the list's entry and
    // the run's next picture takes it again.
    int toggles = 0;
    runAddMax([&] {
        if (m_form->state().mergedCount >= 4 && toggles < 2) {
            m_form->action(QStringLiteral("ShowResult1"))->trigger();
            ++toggles;
        }
    });
    QVERIFY2(script.done(), qPrintable(script.report()));
    QVERIFY(m_sawPreview);
    QCOMPARE(m_form->state().mergedCount, 12);
    const ImageBuffer expected = Expected(frames);
    QVERIFY(SamePixels(m_form->state().result, expected));
    // The preview is gone: the view holds a copy of the whole result, at its size.
    QVERIFY(!m_form->view()->isPreviewing());
    QVERIFY(SamePixels(m_form->view()->picture(), expected));
    ImageBuffer written;
    QVERIFY(LoadPicture(written, out));
    QCOMPARE(written.width(), expected.width());
    // Encoded as the run went, the file holds the bytes of a whole-picture encode.
    QString reference = m_dir->filePath(QStringLiteral("reference.jpg"));
    QVERIFY(SavePicture(expected, reference));
    QCOMPARE(FileBytes(out), FileBytes(reference));
}

void BandRunWindowTest::savedFileIsTheChosenKind()
{
    // The run encodes a JPEG for the name the dialog proposes; another kind chosen at the end
    // is written as that kind.
    const QStringList frames = makeNight(6);
    QVERIFY(!frames.isEmpty());
    const QString out = m_dir->filePath(QStringLiteral("trail.png"));
    ModalScript script;
    script.file(out);
    script.button(QMessageBox::Ok);
    runAddMax([] {});
    QVERIFY2(script.done(), qPrintable(script.report()));
    QVERIFY(FileBytes(out).startsWith("\x89PNG"));
    ImageBuffer written;
    QVERIFY(LoadPicture(written, out));
    QVERIFY(SamePixels(written, Expected(frames)));
}

void BandRunWindowTest::stopKeepsTheFramesMergedSoFar_data()
{
    // Early, and once the merge has kept a picture of the result to return to.
    QTest::addColumn<int>("after");
    QTest::newRow("early") << 3;
    QTest::newRow("late") << 14;
}

void BandRunWindowTest::stopKeepsTheFramesMergedSoFar()
{
    QFETCH(int, after);
    const QStringList frames = makeNight(24);
    QVERIFY(!frames.isEmpty());
    ModalScript script;
    script.button(QMessageBox::Yes); // stop
    script.button(QMessageBox::Ok); // the report, with no save dialog before it
    bool asked = false;
    runAddMax([&] {
        if (!asked && m_form->state().mergedCount >= after) {
            asked = true;
            m_form->action(QStringLiteral("SpeedButtonAbort"))->trigger();
        }
    });
    QVERIFY2(script.done(), qPrintable(script.report()));
    const int merged = m_form->state().mergedCount;
    QVERIFY2(merged >= after && merged < 24, qPrintable(QString::number(merged)));
    QVERIFY(script.seen.last().contains(QStringLiteral("Stopped by the user")));
    // Exactly the frames merged before the stop, though later ones had run ahead.
    const ImageBuffer expected = Expected(frames.mid(0, merged));
    QVERIFY(SamePixels(m_form->state().result, expected));
    QVERIFY(!m_form->view()->isPreviewing());
    QVERIFY(SamePixels(m_form->view()->picture(), expected));
}

void BandRunWindowTest::reTickDuringTheRunIsFollowed()
{
    const QStringList frames = makeNight(24);
    QVERIFY(!frames.isEmpty());
    ListPane& left = m_form->state().left;
    left.entry(22).checked = false; // ticked during the run
    m_form->paneChanged(left);
    ModalScript script;
    script.file(m_dir->filePath(QStringLiteral("trail.png")));
    script.button(QMessageBox::Ok);
    bool changed = false;
    runAddMax([&] {
        if (!changed && m_form->state().mergedCount >= 3) {
            changed = true;
            left.entry(20).checked = false; // queued ahead, maybe merged ahead already
            left.entry(22).checked = true;
            m_form->paneChanged(left);
        }
    });
    QVERIFY2(script.done(), qPrintable(script.report()));
    QVERIFY(changed);
    QStringList used = frames;
    used.removeAt(20);
    QCOMPARE(m_form->state().mergedCount, 23);
    const ImageBuffer expected = Expected(used);
    QVERIFY(SamePixels(m_form->state().result, expected));
    QVERIFY(SamePixels(m_form->view()->picture(), expected));
    QVERIFY(!m_form->view()->isPreviewing());
}

void BandRunWindowTest::savedStepsWithAReTickAndAStop()
{
    // The steps are encoded in the bands as frames run ahead: each file must hold the bytes of
    // the whole-picture encode of the frames merged up to it, through a change of ticks and a
    // stop.
    const QStringList frames = makeNight(24);
    QVERIFY(!frames.isEmpty());
    ListPane& left = m_form->state().left;
    left.entry(12).checked = false; // ticked during the run
    m_form->paneChanged(left);
    ModalScript script;
    script.file(m_dir->filePath(QStringLiteral("step0001.jpg")));
    script.button(QMessageBox::Yes); // stop
    script.button(QMessageBox::Ok); // the report
    bool changed = false;
    bool stopped = false;
    runAddMax(
        [&] {
            const int merged = m_form->state().mergedCount;
            if (!changed && merged >= 3) {
                changed = true;
                left.entry(10).checked = false; // queued ahead, maybe merged ahead already
                left.entry(12).checked = true;
                m_form->paneChanged(left);
            }
            if (!stopped && merged >= 14) {
                stopped = true;
                m_form->action(QStringLiteral("SpeedButtonAbort"))->trigger();
            }
        },
        "AddMaxandSavesteps1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    QVERIFY(changed && stopped);
    QStringList used = frames;
    used.removeAt(10);
    const int merged = m_form->state().mergedCount;
    QVERIFY2(merged >= 14 && merged < 23, qPrintable(QString::number(merged)));
    QVERIFY(SamePixels(m_form->state().result, Expected(used.mid(0, merged))));
    const ListPane& right = m_form->state().right;
    QCOMPARE(right.count(), merged);
    for (int k = 1; k <= merged; ++k) {
        const QString step
            = m_dir->filePath(QStringLiteral("step%1.jpg").arg(k, 4, 10, QChar(u'0')));
        QCOMPARE(right.entry(k - 1).fileName, step);
        QString reference = m_dir->filePath(QStringLiteral("reference.jpg"));
        QVERIFY(SavePicture(Expected(used.mid(0, k)), reference));
        QVERIFY2(FileBytes(step) == FileBytes(reference), qPrintable(step));
    }
}
