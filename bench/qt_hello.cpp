// The anchor of the start-up benchmark: a bare Qt window shown offscreen, which notes the
// moment it is shown in the file named by its first argument.
#include <cstdio>

#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label("hello");
    label.resize(1280, 800);
    label.show();
    QTimer::singleShot(0, [&] {
        if (argc > 1) {
            if (std::FILE* file = std::fopen(argv[1], "w")) {
                std::fputs("Launcher window shown\n", file);
                std::fclose(file);
            }
        }
    });
    return QApplication::exec();
}
