// skingen: draws the viewer's key faces, panel backgrounds, indicator pictures, icon and splash
// from one table (resources/viewer/skin_table.txt) into PNG files that the build compiles in.
//
//   skingen [--2x] TABLE OUTDIR
//
// With --2x every face is drawn a second time at twice its size into NAME@2x.png, from the same
// drawing (the painter works in the face's own pixels on an image of device pixel ratio 2), for
// screens at 150% scaling and above: the skin loads those there instead of scaling the small
// faces up.
//
// Every face of one key shares its size, label and colour; only the state changes the look, so
// that a user learns one key once: up is raised, pressed is sunk and shifted by a pixel,
// disabled is flat and dim, focused carries an amber ring, latched (an effect that stays chosen)
// is raised but lit amber with a lamp on its left, and the Capture key shows a green LIVE or an
// ice-blue FROZEN mark in its two sets. A print position key shows a small sheet with the
// picture at its place (label 1 to 9, row by row from the top left).

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Row {
    QString name;
    QString label;
    QString kind;
    QString state;
    int width = 0;
    int height = 0;
};

constexpr const char* SKIN_FONT = "DejaVu Sans";

bool parse_table(const QString& path, std::vector<Row>& rows, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = "cannot read " + path;
        return false;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    int line_number = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++line_number;
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        const QStringList cells = line.split('|');
        if (cells.size() != 6) {
            error = QString("%1:%2: expected 6 cells, got %3")
                        .arg(path)
                        .arg(line_number)
                        .arg(cells.size());
            return false;
        }
        Row row{cells[0].trimmed(), cells[1].trimmed(), cells[2].trimmed(),
                cells[3].trimmed(), cells[4].toInt(),   cells[5].toInt()};
        if (row.width <= 0 || row.height <= 0) {
            error = QString("%1:%2: bad size").arg(path).arg(line_number);
            return false;
        }
        rows.push_back(row);
    }
    return true;
}

// The largest bold font (in pixels) at which `text` fits the box.
QFont fitted_font(const QString& text, int box_w, int box_h, int max_px, bool bold = true) {
    QFont font(SKIN_FONT);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    for (int px = max_px; px >= 6; --px) {
        font.setPixelSize(px);
        const QFontMetrics metrics(font);
        if (metrics.horizontalAdvance(text) <= box_w && metrics.height() <= box_h + 2) return font;
    }
    font.setPixelSize(6);
    return font;
}

// Key colours by label, so that keys of one group look alike everywhere.
QColor key_base(const QString& label) {
    static const QStringList optics{"Wide", "Tele", "IRIS-", "IRIS+", "Near", "Far", "AF"};
    static const QStringList colour{"Blue-", "Blue+", "Red-", "Red+", "AWC"};
    static const QStringList memory{"Free", "I-sav", "I-rcl", "Div2", "Shift", "Div9",
                                    "Pexe", "Psav",  "1",     "2",    "3",     "4",
                                    "5",    "6",     "7",     "8",    "Rot."};
    static const QStringList output{"Save", "Print", "DIP", "Quick"};
    static const QStringList window{"X", "_", "A", "Op.", "M", "C", "Exit", "Reset"};
    // The effects wear the colour of the DIP key that opens their dialog.
    static const QStringList effect{"Normal",     "B/W",    "Negative", "Binarization",
                                    "Edge Dect.", "Rotate", "Emboss",   "Sharpness"};
    if (effect.contains(label)) return QColor(110, 70, 140);
    if (optics.contains(label)) return QColor(52, 92, 150);
    if (colour.contains(label)) {
        if (label.startsWith("Blue")) return QColor(40, 80, 170);
        if (label.startsWith("Red")) return QColor(160, 50, 50);
        return QColor(110, 90, 40);
    }
    if (memory.contains(label)) return QColor(30, 120, 120);
    if (output.contains(label)) return QColor(110, 70, 140);
    if (window.contains(label))
        return label == "X" || label == "Exit" ? QColor(150, 45, 45) : QColor(80, 86, 96);
    return QColor(70, 78, 92);  // view keys, picture keys, lamp and camera toggles
}

void draw_label(QPainter& p, const QRectF& box, const QString& label, const QColor& colour,
                int max_px, const QColor& shadow = QColor(0, 0, 0, 150)) {
    const QFont font = fitted_font(label, static_cast<int>(box.width()) - 2,
                                   static_cast<int>(box.height()), max_px);
    p.setFont(font);
    p.setPen(shadow);
    p.drawText(box.translated(1, 1), Qt::AlignCenter, label);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, label);
}

void draw_key(QImage& img, const Row& row) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int w = row.width;
    const int h = row.height;
    const bool pressed =
        row.state == "pressed" || row.state == "live_pressed" || row.state == "frozen_pressed";
    const bool disabled = row.state == "disabled";
    const bool focused = row.state == "focused";
    const bool latched = row.state == "latched";
    const bool frozen_set = row.state.startsWith("frozen");
    const bool capture = row.kind == "capture";

    const QColor amber(255, 196, 64);
    QColor base = key_base(row.label);
    if (capture) base = frozen_set ? QColor(40, 110, 170) : QColor(40, 130, 60);
    if (disabled) base = QColor(74, 76, 80);
    if (latched) {
        base = QColor((base.red() + 2 * amber.red()) / 3, (base.green() + 2 * amber.green()) / 3,
                      (base.blue() + 2 * amber.blue()) / 3);
    }

    // The panel colour behind the rounded corners.
    img.fill(QColor(28, 31, 36));
    const qreal radius = std::min(w, h) / 5.0;
    const QRectF face(0.5, 0.5, w - 1.0, h - 1.0);
    QLinearGradient fill(0, 0, 0, h);
    if (disabled) {
        fill.setColorAt(0, base);
        fill.setColorAt(1, base);
    } else if (pressed) {
        fill.setColorAt(0, base.darker(190));
        fill.setColorAt(1, base.darker(120));
    } else {
        fill.setColorAt(0, base.lighter(150));
        fill.setColorAt(0.5, base);
        fill.setColorAt(1, base.darker(150));
    }
    p.setBrush(fill);
    p.setPen(
        QPen(disabled ? QColor(60, 62, 66) : (pressed || latched ? amber : base.darker(220)), 1));
    p.drawRoundedRect(face, radius, radius);
    if (!disabled && !pressed && h >= 14) {
        // A highlight along the top edge: the raised look of an up face.
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.drawLine(QPointF(radius, 1.5), QPointF(w - radius, 1.5));
    }
    if (focused) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 170, 40), 2));
        p.drawRoundedRect(QRectF(1.5, 1.5, w - 3.0, h - 3.0), radius, radius);
    }
    // The lamp of a latched key, and the room the label leaves for it.
    qreal lamp_room = 0;
    if (latched && w >= 40) {
        const qreal r = std::max(2.0, h / 6.0);
        p.setPen(QPen(QColor(90, 50, 0), 1));
        p.setBrush(QColor(255, 246, 200));
        p.drawEllipse(QPointF(4 + r, h / 2.0), r, r);
        lamp_room = 2 * r + 4;
    }

    const QColor text = disabled ? QColor(140, 142, 146) : QColor(250, 250, 245);
    const qreal shift = pressed ? 1.0 : 0.0;
    if (capture && h >= 30) {
        // Two lines: the action and the state it acts on.
        const QRectF top(2 + shift, 3 + shift, w - 4, h * 0.55);
        const QRectF bottom(2 + shift, h * 0.55 + shift, w - 4, h * 0.4);
        draw_label(p, top, row.label, text, static_cast<int>(h * 0.42));
        if (!disabled) {
            const QString mark = frozen_set ? "FROZEN" : "LIVE";
            const QColor mark_colour = frozen_set ? QColor(170, 225, 255) : QColor(140, 255, 140);
            draw_label(p, bottom, mark, mark_colour, static_cast<int>(h * 0.3));
        }
    } else if (capture) {
        // The mini bar's one-line Capture key: a state lamp on the left, the action on the right.
        if (!disabled) {
            p.setPen(Qt::NoPen);
            p.setBrush(frozen_set ? QColor(170, 225, 255) : QColor(120, 255, 120));
            p.drawEllipse(QPointF(8 + shift, h / 2.0 + shift), 3.5, 3.5);
        }
        const QString text_line =
            disabled ? row.label : row.label + (frozen_set ? "  (FROZEN)" : "  (LIVE)");
        draw_label(p, QRectF(14 + shift, shift, w - 16, h), text_line, text, h - 3);
    } else {
        // The keys of a tool dialog are short but carry whole words: their labels may fill more
        // of the height.
        const double label_share = row.kind == "dialog" ? 0.62 : 0.5;
        const QColor label_colour = latched ? QColor(40, 24, 0) : text;
        const QColor shadow = latched ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 150);
        draw_label(p, QRectF(1 + shift + lamp_room, shift, w - 2 - 2 * lamp_room, h), row.label,
                   label_colour, std::min(static_cast<int>(h * label_share), 15), shadow);
    }
}

// A print position key: a raised (or, pressed, sunk) key with a sheet on it, and on the sheet a
// block where the picture goes.
void draw_position(QImage& img, const Row& row) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = row.width;
    const int h = row.height;
    const bool pressed = row.state == "pressed";
    const int position = std::clamp(row.label.toInt(), 1, 9) - 1;
    const QColor base(80, 86, 96);
    img.fill(QColor(212, 208, 200));  // the dialog's face colour behind the rounded corners
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, pressed ? base.darker(170) : base.lighter(150));
    fill.setColorAt(1, pressed ? base.darker(120) : base.darker(130));
    p.setBrush(fill);
    p.setPen(QPen(pressed ? QColor(255, 196, 64) : base.darker(220), 1));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0), 3, 3);
    const qreal shift = pressed ? 1.0 : 0.0;
    // The sheet, portrait.
    const QRectF sheet(w * 0.2 + shift, h * 0.1 + shift, w * 0.6, h * 0.8);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(sheet);
    const qreal cell_w = sheet.width() / 3.0;
    const qreal cell_h = sheet.height() / 3.0;
    const QRectF block(sheet.left() + (position % 3) * cell_w + 1,
                       sheet.top() + (position / 3) * cell_h + 1, cell_w - 2, cell_h - 2);
    p.setPen(Qt::NoPen);
    p.setBrush(pressed ? QColor(255, 170, 40) : QColor(40, 120, 230));
    p.drawRect(block);
}

void draw_group_title(QPainter& p, int x, int y, int w, const QString& title) {
    QFont font(SKIN_FONT);
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(150, 160, 175));
    p.drawText(QRect(x, y, w, 11), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setPen(QColor(70, 76, 86));
    const int text_w = QFontMetrics(font).horizontalAdvance(title);
    p.drawLine(x + text_w + 4, y + 6, x + w, y + 6);
}

void draw_title_strip(QPainter& p, int w, int h, const QString& title) {
    QLinearGradient strip(0, 0, 0, h);
    strip.setColorAt(0, QColor(64, 72, 88));
    strip.setColorAt(1, QColor(38, 43, 52));
    p.fillRect(0, 0, w, h, strip);
    QFont font(SKIN_FONT);
    font.setPixelSize(std::max(9, h - 9));
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(225, 230, 240));
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, title);
}

// The image processing dialog: a title strip with X and Reset on it, four columns of effect keys,
// and under them light wells on which the check box, the sliders and their numbers stand (the
// dialog paints those controls on RGB(238, 238, 238)), captioned here.
void draw_image_processing(QPainter& p, int w, int h, const QString& title) {
    QLinearGradient strip(0, 0, 0, 18);
    strip.setColorAt(0, QColor(64, 72, 88));
    strip.setColorAt(1, QColor(38, 43, 52));
    p.fillRect(0, 0, w, 18, strip);
    QFont title_font(SKIN_FONT);
    title_font.setPixelSize(10);
    title_font.setBold(true);
    p.setFont(title_font);
    p.setPen(QColor(225, 230, 240));
    p.drawText(QRect(8, 0, 300, 18), Qt::AlignVCenter | Qt::AlignLeft, title);
    QLinearGradient body(0, 18, 0, h);
    body.setColorAt(0, QColor(44, 50, 60));
    body.setColorAt(1, QColor(26, 29, 34));
    p.fillRect(0, 18, w, h - 18, body);

    const QColor well(238, 238, 238);
    struct Well {
        QRect rect;
        QRect caption;
        const char* text;
    };
    const Well wells[] = {
        {{8, 70, 94, 27}, {32, 76, 68, 15}, "Histogram"},
        {{104, 66, 94, 38}, {108, 87, 48, 15}, "Threshold"},
        {{200, 66, 94, 38}, {204, 87, 49, 15}, "Angle"},
        {{296, 66, 94, 38}, {300, 87, 49, 15}, "Level"},
    };
    for (const Well& c : wells) {
        p.setPen(QPen(QColor(70, 78, 92), 1));
        p.setBrush(well);
        p.drawRoundedRect(QRectF(c.rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.setPen(QColor(60, 64, 72));
        p.setFont(fitted_font(c.text, c.caption.width(), c.caption.height(), 9));
        p.drawText(c.caption, Qt::AlignVCenter | Qt::AlignLeft, c.text);
    }
}

void draw_picture(QImage& img, const Row& row) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int w = row.width;
    const int h = row.height;
    img.fill(QColor(28, 31, 36));
    if (row.name == "131") {
        // Control panel: title strip, then the key groups where the keys sit.
        draw_title_strip(p, w, 21, row.label);
        draw_group_title(p, 12, 43, 96, "ZOOM");
        draw_group_title(p, 131, 43, 96, "IRIS");
        draw_group_title(p, 12, 203 - 7, 96, "");
        draw_group_title(p, 131, 163, 96, "LAMP");
        draw_group_title(p, 8, 212, 228, "CAMERA");
        draw_group_title(p, 8, 333, 133, "MEMORY");
        draw_group_title(p, 148, 333, 88, "PRESET");
        draw_group_title(p, 8, 452, 228, "STILL PICTURE");
        QFont font(SKIN_FONT);
        font.setPixelSize(8);
        p.setFont(font);
        p.setPen(QColor(130, 140, 155));
        p.drawText(QRect(12, 131, 96, 10), Qt::AlignCenter, "FOCUS");
        p.drawText(QRect(131, 159, 96, 10), Qt::AlignLeft, "");
        // The two indicator strips.
        p.fillRect(QRect(0, 274, w, 52), QColor(12, 14, 16));
    } else if (row.name == "373") {
        draw_image_processing(p, w, h, row.label);
    } else if (row.name == "280") {
        draw_title_strip(p, w, 18, "");
        QFont font(SKIN_FONT);
        font.setPixelSize(9);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(225, 230, 240));
        p.drawText(QRect(16, 0, w - 18, 18), Qt::AlignVCenter | Qt::AlignLeft, row.label);
    } else {
        // Main window skin: the title strip by which the window is dragged, the picture well of
        // the half view and the strip of view keys.
        const bool spare = row.state == "off";
        draw_title_strip(p, w, 22, row.label);
        QLinearGradient body(0, 22, 0, h);
        body.setColorAt(0, spare ? QColor(40, 40, 48) : QColor(44, 50, 60));
        body.setColorAt(1, QColor(26, 29, 34));
        p.fillRect(0, 22, w, h - 22, body);
        p.fillRect(QRect(42, 44, 516, 388), QColor(70, 78, 92));
        p.fillRect(QRect(44, 46, 512, 384), Qt::black);
        p.fillRect(QRect(36, 454, 526, 58), QColor(20, 22, 26));
    }
}

void draw_indicator(QImage& img, const Row& row) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int w = row.width;
    const int h = row.height;
    img.fill(QColor(12, 14, 16));
    const bool on = row.state == "on";
    const bool prompt = row.kind == "prompt";
    QColor lamp = on ? QColor(90, 230, 110) : QColor(110, 115, 120);
    if (prompt) lamp = QColor(255, 190, 60);
    if (row.label == "EXTERNAL" || row.label == "FREEZE") lamp = QColor(120, 200, 255);
    if (row.name == "ctl_2150") lamp = QColor(255, 150, 60);
    QRectF panel(1.5, 2.5, w - 3.0, h - 5.0);
    p.setPen(QPen(lamp.darker(200), 1));
    p.setBrush(QColor(22, 26, 30));
    p.drawRoundedRect(panel, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(lamp);
    p.drawEllipse(QPointF(8, h / 2.0), 3, 3);
    draw_label(p, QRectF(13, 0, w - 15, h), row.label, lamp.lighter(115), h >= 24 ? 11 : 9);
}

void draw_icon(QImage& img, const Row& row) {
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = row.width / 64.0;
    p.scale(s, s);
    // A document camera: a stage, an arm and a head looking down.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(52, 92, 150));
    p.drawRoundedRect(QRectF(4, 46, 56, 12), 3, 3);
    p.setBrush(QColor(240, 240, 235));
    p.drawRect(QRectF(14, 44, 30, 4));
    p.setBrush(QColor(90, 96, 108));
    p.drawRect(QRectF(46, 12, 6, 36));
    p.drawRoundedRect(QRectF(18, 6, 36, 12), 4, 4);
    p.setBrush(QColor(20, 20, 24));
    p.drawEllipse(QPointF(28, 18), 6, 6);
    p.setBrush(QColor(120, 200, 255));
    p.drawEllipse(QPointF(28, 18), 3, 3);
    if (row.state == "record") {
        // The recorder's icon: the same camera with a red recording lamp beside its stage.
        p.setPen(QPen(QColor(255, 255, 255), 1.5));
        p.setBrush(QColor(224, 32, 32));
        p.drawEllipse(QPointF(13, 32), 8, 8);
    }
}

void draw_splash(QImage& img, const Row& row) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int w = row.width;
    const int h = row.height;
    QLinearGradient bg(0, 0, 0, h);
    bg.setColorAt(0, QColor(44, 58, 84));
    bg.setColorAt(1, QColor(16, 20, 28));
    p.fillRect(0, 0, w, h, bg);
    const qreal ratio = img.devicePixelRatio();
    QImage icon(qRound(128 * ratio), qRound(128 * ratio), QImage::Format_ARGB32_Premultiplied);
    icon.setDevicePixelRatio(ratio);
    draw_icon(icon, Row{"", "", "icon", "plain", 128, 128});
    p.drawImage(QPoint(40, 90), icon);
    QFont title(SKIN_FONT);
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(240, 244, 250));
    p.drawText(QRect(190, 100, w - 200, 40), Qt::AlignLeft | Qt::AlignVCenter, row.label);
    QFont sub(SKIN_FONT);
    sub.setPixelSize(14);
    p.setFont(sub);
    p.setPen(QColor(180, 195, 215));
    p.drawText(QRect(190, 142, w - 200, 24), Qt::AlignLeft | Qt::AlignVCenter,
               "Orvane Viewdesk USB Viewer");
    p.drawText(QRect(190, 190, w - 200, 24), Qt::AlignLeft | Qt::AlignVCenter,
               "Starting the camera...");
    p.setPen(QPen(QColor(90, 110, 140), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0));
}

}  // namespace

namespace {

bool draw_row(const Row& row, qreal scale, QImage& img) {
    img = QImage(qRound(row.width * scale), qRound(row.height * scale),
                 row.kind == "icon" ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    img.setDevicePixelRatio(scale);
    if (row.kind == "key" || row.kind == "dialog" || row.kind == "capture") {
        draw_key(img, row);
    } else if (row.kind == "picture") {
        draw_picture(img, row);
    } else if (row.kind == "indicator" || row.kind == "prompt") {
        draw_indicator(img, row);
    } else if (row.kind == "icon") {
        draw_icon(img, row);
    } else if (row.kind == "splash") {
        draw_splash(img, row);
    } else if (row.kind == "position") {
        draw_position(img, row);
    } else {
        std::fprintf(stderr, "skingen: %s: unknown kind %s\n", qPrintable(row.name),
                     qPrintable(row.kind));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool twice = !args.empty() && args[0] == "--2x";
    if (twice) args.erase(args.begin());
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: skingen [--2x] TABLE OUTDIR\n");
        return 2;
    }
    // Fonts need a GUI application; no window is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<Row> rows;
    QString error;
    if (!parse_table(QString::fromStdString(args[0]), rows, error)) {
        std::fprintf(stderr, "skingen: %s\n", qPrintable(error));
        return 1;
    }
    const QDir out(QString::fromStdString(args[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "skingen: cannot create %s\n", args[1].c_str());
        return 1;
    }
    const std::vector<std::pair<qreal, QString>> scales =
        twice ? std::vector<std::pair<qreal, QString>>{{1.0, ""}, {2.0, "@2x"}}
              : std::vector<std::pair<qreal, QString>>{{1.0, ""}};
    for (const Row& row : rows) {
        for (const auto& [scale, suffix] : scales) {
            QImage img;
            if (!draw_row(row, scale, img)) return 1;
            const QString path = out.filePath(row.name + suffix + ".png");
            if (!img.save(path, "PNG")) {
                std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
