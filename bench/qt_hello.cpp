// The anchor of the start-up benchmark: a bare Qt window shown offscreen, which notes the
// moment it is shown in the file named by its first argument: a loop turn after its first
// paint, as the launcher tells its own.
#include <cstdio>

#include <QApplication>
#include <QLabel>
#include <QTimer>

namespace {

class Hello : public QLabel {
public:
    Hello(const char* file) : QLabel("hello"), _file(file) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (_noted) return;
        _noted = true;
        QTimer::singleShot(0, this, [file = _file] {
            if (!file) return;
            if (std::FILE* out = std::fopen(file, "w")) {
                std::fputs("Launcher window shown\n", out);
                std::fclose(out);
            }
        });
    }

private:
    const char* _file;
    bool _noted = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Hello label(argc > 1 ? argv[1] : nullptr);
    label.resize(1280, 800);
    label.show();
    return QApplication::exec();
}
