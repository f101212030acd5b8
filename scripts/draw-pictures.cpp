// Draws the maker's logo and the application icon into resources/, and the
// icon's PNG sizes for the desktop into packaging/icons/ (the scalable one
// there, example.kordis.Zentar4.svg, is the same drawing written by hand).
// Build and run once from the repository root when the pictures change:
//   g++ -std=c++17 -fPIC scripts/draw-pictures.cpp -o /tmp/draw-pictures
//       $(pkg-config --cflags --libs Qt5Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/draw-pictures
#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <vector>

namespace {

QImage logo() {
    QImage image(255, 57, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Emblem: a blue disc crossed by a white carrier wave.
    QLinearGradient disc(0, 4, 0, 53);
    disc.setColorAt(0, QColor(0x2a, 0x6f, 0xd6));
    disc.setColorAt(1, QColor(0x12, 0x3a, 0x7a));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(4, 4, 49, 49));
    QPainterPath wave;
    wave.moveTo(10, 28.5);
    for (int i = 0; i < 4; ++i) {
        const double x = 10 + i * 9.25;
        wave.cubicTo(x + 3, i % 2 ? 40 : 17, x + 6.25, i % 2 ? 40 : 17, x + 9.25, 28.5);
    }
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(30);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(name);
    p.setPen(QColor(0x12, 0x3a, 0x7a));
    p.drawText(QRectF(62, 2, 190, 38), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("КОРДИС"));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(11);
    p.setFont(line);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.drawText(QRectF(63, 38, 190, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("телевизионная техника"));
    return image;
}

// Four level bars on a dark panel, the way the window shows a module's signal.
QImage icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient panel(0, 0, 0, 64);
    panel.setColorAt(0, QColor(0x2a, 0x6f, 0xd6));
    panel.setColorAt(1, QColor(0x12, 0x3a, 0x7a));
    p.setPen(Qt::NoPen);
    p.setBrush(panel);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QLinearGradient level(0, 54, 0, 10);
    level.setColorAt(0, QColor(0x53, 0xe8, 0x2d));
    level.setColorAt(0.75, QColor(0xff, 0xcd, 0x3f));
    level.setColorAt(1, QColor(0xe8, 0x41, 0x2d));
    const double heights[] = {18, 30, 44, 36};
    for (int i = 0; i < 4; ++i) {
        const double x = 9 + i * 12.5;
        p.setBrush(QColor(0x0b, 0x22, 0x48));
        p.drawRoundedRect(QRectF(x, 10, 9, 44), 2.5, 2.5);
        p.setBrush(level);
        p.drawRoundedRect(QRectF(x, 54 - heights[i], 9, heights[i]), 2.5, 2.5);
    }
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An icon file holding every size as a PNG entry, as Windows reads them.
bool write_ico(const QString& path, const std::vector<int>& sizes) {
    std::vector<QByteArray> images;
    for (int size : sizes) {
        images.push_back(png(icon(size)));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        const quint8 side = sizes[i] >= 256 ? 0 : quint8(sizes[i]);
        out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32)
            << quint32(images[i].size()) << offset;
        offset += images[i].size();
    }
    for (const QByteArray& image : images) {
        out.writeRawData(image.constData(), image.size());
    }
    return out.status() == QDataStream::Ok;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bool ok = logo().save(QStringLiteral("resources/kordis-logo.png"), "PNG") &&
                    icon(256).save(QStringLiteral("resources/zentar4.png"), "PNG") &&
                    write_ico(QStringLiteral("resources/zentar4.ico"), {16, 32, 48, 256});
    bool desktop_ok = true;
    for (int size : {48, 64, 128, 256}) {
        desktop_ok =
            desktop_ok &&
            icon(size).save(
                QStringLiteral("packaging/icons/%1/example.kordis.Zentar4.png").arg(size), "PNG");
    }
    return ok && desktop_ok ? 0 : 1;
}
