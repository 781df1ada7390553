#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// A pair of arrow buttons tied to a number box: each arrow moves the position by one within
// min .. max and writes it into the box. The position is read back from the box: a number out of
// range is held at the nearer bound (also in the box), a text that is not a number leaves the
// position as it was.
class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(const QString& name, QLineEdit* box, int min, int max, int start,
        QWidget* parent = nullptr);

    void setRange(int min, int max);
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    // The box's number held within the range; the box shows the result.
    int position();
    void setPosition(int value);
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

signals:
    // The position changed by an arrow or by setPosition.
    void positionChanged(int position);

private:
    void step(int delta);

    QLineEdit* m_box;
    QToolButton* m_up;
    QToolButton* m_down;
    int m_min;
    int m_max;
    int m_position;
};
