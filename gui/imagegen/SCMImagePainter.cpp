/*
 * Turns a motif, a colour and a badge into an ARGB image by drawing plain geometry. DrawImage
 * clears a transparent image and either calls a routine that works in the picture's own pixels, or
 * scales a 16-unit grid to the image, lets DrawSquareMotif pick the motif routine and puts the
 * badge on top. The routines share one QPainter, whose pen and brush carry over from call to call,
 * so a routine must set its own before drawing. Later shapes cover earlier ones, which makes the
 * order of calls part of the picture. Motif routines that move, turn or scale the painter save and
 * restore it.
 */
#include "SCMImagePainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <cmath>

namespace scmimages {

namespace {

QColor ColourOf(Colour colour)
{
    switch (colour) {
    case Colour::Black: return QColor(0x20, 0x20, 0x20);
    case Colour::Blue: return QColor(0x2f, 0x6f, 0xd0);
    case Colour::Brown: return QColor(0x9a, 0x6a, 0x3a);
    case Colour::Cyan: return QColor(0x2e, 0xa8, 0xd8);
    case Colour::Green: return QColor(0x2e, 0x9b, 0x3e);
    case Colour::Grey: return QColor(0x8a, 0x8f, 0x98);
    case Colour::Navy: return QColor(0x1f, 0x3f, 0x7a);
    case Colour::Orange: return QColor(0xe0, 0x7b, 0x1f);
    case Colour::Purple: return QColor(0x8a, 0x4f, 0xc0);
    case Colour::Red: return QColor(0xd2, 0x3a, 0x2f);
    case Colour::Slate: return QColor(0x56, 0x60, 0x6e);
    case Colour::Teal: return QColor(0x1f, 0x9a, 0x95);
    case Colour::Yellow: return QColor(0xe8, 0xb9, 0x23);
    }
    // Reached only by a value that matches no case. Leaving out a default lets the compiler warn
    // when a new Colour has no case here.
    return Qt::black;
}

const QColor kWhite(0xff, 0xff, 0xff);
const QColor kPaper(0xfb, 0xfb, 0xf8);
const QColor kInk(0x3a, 0x3f, 0x48);
// These three repeat the Green, Red and Blue values of ColourOf. Change both places together, or
// badges and motifs of the same colour drift apart.
const QColor kGreen(0x2e, 0x9b, 0x3e);
const QColor kRed(0xd2, 0x3a, 0x2f);
const QColor kBlue(0x2f, 0x6f, 0xd0);
const QColor kGold(0xd8, 0xa0, 0x10);

// Qt divides the brightness by 1.6 and keeps the hue: Grey, whose brightest channel is 152, gets a
// rim with a brightest channel of 95.
QColor Outline(const QColor& c) { return c.darker(160); }

// A top-to-bottom shading of c over a 16-unit box.
QBrush Shade(const QColor& c, qreal top = 0, qreal bottom = 16)
{
    // The gradient lies in painter units, so it grows with the icon's scale. Above top and below
    // bottom the end colours simply continue. Shapes that cover only part of the grid can pass
    // their own range to show the full shading.
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, c.lighter(135));
    gradient.setColorAt(1, c);
    return QBrush(gradient);
}

QPen Pen(const QColor& c, qreal width = 1.0)
{
    // The width is in painter units: 1 becomes 1.5 pixels on a 24-pixel icon. Round caps reach
    // half a width past the end points, which matters where a line must stop short of another
    // shape.
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Draws nothing itself. It sets the rim pen and shaded brush for the shapes that follow, and they
// stay set until the next change of pen or brush.
void Filled(QPainter& p, const QColor& c, qreal outlineWidth = 1.0)
{
    p.setPen(Pen(Outline(c), outlineWidth));
    p.setBrush(Shade(c));
}

// Joins the last point to the first and fills with the current brush; Polyline below leaves the
// shape open and unfilled.
void Polygon(QPainter& p, std::initializer_list<QPointF> points)
{
    p.drawPolygon(QPolygonF(QVector<QPointF>(points)));
}

void Polyline(QPainter& p, std::initializer_list<QPointF> points)
{
    p.drawPolyline(QPolygonF(QVector<QPointF>(points)));
}

// A thick stroke of c with a darker rim, for glyphs that must read at 16 px.
void Stroke(QPainter& p, const QPainterPath& path, const QColor& c, qreal width)
{
    // Without this, drawPath would fill the area between the ends of an open path with whatever
    // brush the previous routine left.
    p.setBrush(Qt::NoBrush);
    // The wider dark line goes first and the coloured one over it, which leaves a rim of 0.6 on
    // each side: a width of 2.6 is drawn 3.8 wide and then covered in the middle.
    p.setPen(Pen(Outline(c), width + 1.2));
    p.drawPath(path);
    p.setPen(Pen(c, width));
    p.drawPath(path);
}

void Arrowhead(QPainter& p, QPointF tip, qreal dx, qreal dy, const QColor& c, qreal size = 3.5)
{
    // dx, dy: unit direction the arrow points to.
    const QPointF back(tip.x() - dx * size, tip.y() - dy * size);
    // The direction turned by 90 degrees, giving the half width of the base. For tip (8, 12),
    // direction (1, 0) and size 2.5, back is (5.5, 12), side is (0, 2), and the base runs from y
    // 10 to y 14.
    const QPointF side(-dy * size * 0.8, dx * size * 0.8);
    p.setPen(Pen(Outline(c), 0.8));
    p.setBrush(c);
    Polygon(p, {tip, back + side, back - side});
}

// ---- motifs on the 16-unit grid --------------------------------------

void DrawPage(QPainter& p, const QColor& c)
{
    p.setPen(Pen(Outline(c), 1));
    p.setBrush(kPaper);
    // Coordinates ending in .5 centre a one-unit line on a pixel at 16 px; on whole numbers
    // antialiasing would spread it over two pixels. The missing upper right corner makes room for
    // the fold.
    Polygon(p, {{3, 0.5}, {10, 0.5}, {13.5, 4}, {13.5, 15.5}, {3, 15.5}});
    p.setBrush(QColor(0xdd, 0xdd, 0xd8));
    // The folded corner uses the two cut points of the page outline, so both polygons have to move
    // together.
    Polygon(p, {{10, 0.5}, {10, 4}, {13.5, 4}});
    p.setPen(Pen(QColor(0x9a, 0xb0, 0xcc), 1));
    // Four lines, at 6.5, 8.5, 10.5 and 12.5, which start below the fold.
    for (qreal y = 6.5; y < 14; y += 2)
        p.drawLine(QPointF(5, y), QPointF(11.5, y));
}

void DrawFolder(QPainter& p, const QColor& c, bool open)
{
    Filled(p, c);
    QPainterPath back;
    back.moveTo(1, 13.5);
    back.lineTo(1, 3.5);
    back.lineTo(5.5, 3.5);
    back.lineTo(7, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    // An open folder is built from back to front: back, sheet, then the leaning front flap, which
    // hides all but about the top two units of the sheet. A closed one needs only a highlight on
    // the back.
    if (open) {
        p.setBrush(kPaper);
        p.setPen(Pen(QColor(0xa0, 0xa0, 0xa0), 0.8));
        p.drawRect(QRectF(3, 6, 9.5, 6));
        p.setPen(Pen(Outline(c), 1));
        // The shading range matches the flap's height, so the flap gets nearly the whole gradient
        // instead of a slice of it.
        p.setBrush(Shade(c.lighter(115), 8, 14));
        Polygon(p, {{1, 13.5}, {3.5, 8}, {15.5, 8}, {13, 13.5}});
    } else {
        p.setPen(Pen(c.lighter(150), 1));
        p.drawLine(QPointF(2, 7), QPointF(13.5, 7));
    }
}

// The trunk with a branch forking off to the upper right.
void DrawBranchGlyph(QPainter& p, const QColor& line, const QColor& node, const QColor& rim)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(line, 1.6));
    p.drawLine(QPointF(5, 3), QPointF(5, 13));
    QPainterPath fork;
    fork.moveTo(5, 11);
    // Leaves the trunk at (5, 11), just above the lower node, and ends at (11, 4), the centre of
    // the third node.
    fork.cubicTo(5, 7, 11, 8, 11, 4);
    p.drawPath(fork);
    // The nodes come last so that they cover the line ends that meet at their centres.
    p.setPen(Pen(rim, 1));
    p.setBrush(node);
    p.drawEllipse(QPointF(5, 3), 2.2, 2.2);
    p.drawEllipse(QPointF(5, 13), 2.2, 2.2);
    p.drawEllipse(QPointF(11, 4), 2.2, 2.2);
}

void DrawDatabase(QPainter& p, const QColor& c)
{
    Filled(p, c);
    QPainterPath body;
    body.moveTo(2, 3.5);
    body.lineTo(2, 12.5);
    // The arc starts at 180 degrees, the left end (2, 12.5) where the line stopped, and sweeps
    // counter-clockwise through the bottom to (14, 12.5). A different rectangle would add a
    // connecting line.
    body.arcTo(QRectF(2, 10.5, 12, 4), 180, 180);
    body.lineTo(14, 3.5);
    body.closeSubpath();
    QLinearGradient gradient(2, 0, 14, 0);
    gradient.setColorAt(0, c.lighter(140));
    gradient.setColorAt(0.6, c);
    gradient.setColorAt(1, c.darker(120));
    // Replaces the brush set by Filled with a left-to-right gradient that makes the body look
    // round; the rim pen stays in use.
    p.setBrush(gradient);
    p.drawPath(body);
    p.setBrush(c.lighter(160));
    // The lid is centred on y 3.5 and drawn after the body, hiding the straight edge that closes
    // the body's top.
    p.drawEllipse(QRectF(2, 1.5, 12, 4));
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(c.lighter(170), 0.8));
    // QPainter::drawArc counts in sixteenths of a degree, hence the factor 16; QPainterPath::arcTo
    // above takes whole degrees.
    p.drawArc(QRectF(2, 5.5, 12, 4), 180 * 16, 180 * 16);
    p.drawArc(QRectF(2, 8.5, 12, 4), 180 * 16, 180 * 16);
}

void DrawLogo(QPainter& p, const QColor& c)
{
    p.setPen(Pen(Outline(c), 1));
    QLinearGradient gradient(0, 0, 16, 16);
    gradient.setColorAt(0, c.lighter(170));
    gradient.setColorAt(1, c);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3.5, 3.5);
    // The branch glyph goes on top of the tile in fixed colours, so c changes only the tile.
    // DrawSplash and DrawBanner reuse this logo by scaling the painter around the call.
    DrawBranchGlyph(p, kWhite, QColor(0xff, 0xc8, 0x3a), kWhite);
}

void DrawList(QPainter& p, const QColor& c)
{
    p.setPen(Pen(QColor(0x90, 0x90, 0x90), 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(2, 1, 12, 14));
    for (int row = 0; row < 4; ++row) {
        // Rows sit at 4, 7, 10 and 13. The 2-unit square starts at y - 1, so it is centred on its
        // line.
        const qreal y = 4 + row * 3;
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRect(QRectF(3.5, y - 1, 2, 2));
        p.setPen(Pen(kInk, 1));
        p.drawLine(QPointF(7, y), QPointF(12.5, y));
    }
}

void DrawClipboard(QPainter& p, const QColor& c)
{
    Filled(p, c);
    p.drawRoundedRect(QRectF(2, 2, 12, 13.5), 1.5, 1.5);
    p.setPen(Pen(QColor(0xa0, 0xa0, 0xa0), 0.8));
    p.setBrush(kPaper);
    p.drawRect(QRectF(4, 4, 8, 10));
    p.setPen(Pen(kInk, 0.9));
    for (qreal y = 7; y < 13; y += 2)
        p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    p.setPen(Pen(QColor(0x60, 0x60, 0x60), 1));
    p.setBrush(QColor(0xc8, 0xc8, 0xc8));
    // The metal clip is drawn last because it overlaps the top edge of the board.
    p.drawRoundedRect(QRectF(5.5, 0.5, 5, 3), 1, 1);
}

void DrawKey(QPainter& p, const QColor& c)
{
    Filled(p, c);
    QPainterPath key;
    key.addEllipse(QPointF(4.5, 8), 3.5, 3.5);
    key.addRect(QRectF(7.5, 7, 7.5, 2));
    key.addRect(QRectF(12, 9, 1.5, 2.5));
    key.addRect(QRectF(9.5, 9, 1.5, 2));
    // The bow ends at x 8 and the shaft starts at 7.5. Winding fill keeps that overlap solid,
    // where odd-even filling would make it a hole.
    key.setFillRule(Qt::WindingFill);
    // simplified() merges the parts into one outline, so the rim pen draws no seams where bow,
    // shaft and teeth join.
    p.drawPath(key.simplified());
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(3.8, 8), 1.2, 1.2);
}

void DrawFlow(QPainter& p, const QColor& c)
{
    Filled(p, c);
    p.drawRoundedRect(QRectF(1, 1.5, 7, 5), 1, 1);
    p.drawRoundedRect(QRectF(8, 9.5, 7, 5), 1, 1);
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(kInk, 1.2));
    // The connector stops at x 6, inside the arrowhead whose base is at 5.5, so its end does not
    // show past the tip at the box edge.
    Polyline(p, {{4.5, 6.5}, {4.5, 12}, {6, 12}});
    Arrowhead(p, QPointF(8, 12), 1, 0, kInk, 2.5);
}

void DrawCheck(QPainter& p, const QColor& c)
{
    QPainterPath check;
    check.moveTo(2.5, 8.5);
    check.lineTo(6, 12.5);
    check.lineTo(13.5, 3.5);
    // The same tick serves as a motif, as a green badge and, in white, on a Dot, so its shape has
    // to read in all three sizes and colours.
    Stroke(p, check, c, 2.6);
}

void DrawCross(QPainter& p, const QColor& c)
{
    QPainterPath cross;
    cross.moveTo(3.5, 3.5);
    cross.lineTo(12.5, 12.5);
    // Both bars belong to one path, so Stroke lays the whole dark rim before the colour. Stroked
    // one by one, the rim of the second bar would cut across the first.
    cross.moveTo(12.5, 3.5);
    cross.lineTo(3.5, 12.5);
    Stroke(p, cross, c, 2.6);
}

void DrawPlus(QPainter& p, const QColor& c)
{
    Filled(p, c);
    QPainterPath plus;
    plus.addRect(QRectF(6, 1.5, 4, 13));
    plus.addRect(QRectF(1.5, 6, 13, 4));
    // The bars overlap in the middle square from 6 to 10. Winding fill keeps it solid, and
    // simplified() removes the inner edges from the outline.
    plus.setFillRule(Qt::WindingFill);
    p.drawPath(plus.simplified());
}

void DrawMinus(QPainter& p, const QColor& c)
{
    Filled(p, c);
    // The same bar as the horizontal one in DrawPlus, so the two signs match.
    p.drawRect(QRectF(1.5, 6, 13, 4));
}

void DrawEraser(QPainter& p, const QColor& c)
{
    p.save();
    // With the origin at the grid's centre, the turn is about the middle of the eraser. A negative
    // angle turns counter-clockwise on screen and lifts the right end.
    p.translate(8, 8);
    p.rotate(-35);
    Filled(p, c);
    p.drawRoundedRect(QRectF(-7, -3, 6, 6), 1, 1);
    p.setBrush(QColor(0xee, 0xee, 0xf2));
    p.drawRoundedRect(QRectF(-1, -3, 8, 6), 1, 1);
    p.restore();
    p.setPen(Pen(QColor(0x90, 0x90, 0x90), 1));
    // Drawn after restore(), so the ground line stays level while the eraser leans.
    p.drawLine(QPointF(2, 15), QPointF(14, 15));
}

void DrawEye(QPainter& p, const QColor& c, bool shut)
{
    QPainterPath lids;
    lids.moveTo(1, 8);
    // The control point is not on the curve: the upper lid peaks at y 4.25, halfway between 8 and
    // 0.5.
    lids.quadTo(8, 0.5, 15, 8);
    // At this point the path holds only the upper lid. The shut eye strokes it as an open line and
    // returns; the open eye adds the lower lid back to the start and fills the result.
    if (shut) {
        Stroke(p, lids, kInk, 1.2);
        p.setPen(Pen(kInk, 1));
        // Each lash starts just below the lid, higher in the middle where the lid peaks. The outer
        // ones lean outwards: from x 4 the end moves by (4 - 8) * 0.25 = -1 to x 3.
        for (qreal x : {4.0, 8.0, 12.0})
            p.drawLine(QPointF(x, x == 8.0 ? 4.6 : 5.8), QPointF(x + (x - 8) * 0.25, x == 8.0 ? 2.5 : 3.8));
        QPainterPath cover;
        cover.moveTo(1, 8);
        cover.quadTo(8, 15.5, 15, 8);
        Stroke(p, cover, c, 1.4);
        return;
    }
    lids.quadTo(8, 15.5, 1, 8);
    p.setPen(Pen(kInk, 1));
    p.setBrush(kWhite);
    p.drawPath(lids);
    // The shading runs from 5 to 11, exactly the height of the iris of radius 3 around y 8. The
    // pupil follows on top.
    p.setBrush(Shade(c, 5, 11));
    p.setPen(Pen(Outline(c), 0.8));
    p.drawEllipse(QPointF(8, 8), 3, 3);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(8, 8), 1.3, 1.3);
}

void DrawBubble(QPainter& p, const QColor& c)
{
    Filled(p, c);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1, 1.5, 14, 9.5), 3, 3);
    QPainterPath tail;
    tail.moveTo(4, 10);
    tail.lineTo(3.5, 15);
    tail.lineTo(8.5, 10);
    tail.closeSubpath();
    // The tail starts at y 10, inside the body that ends at 11. Uniting the two gives one outline
    // with no line across the joint.
    p.drawPath(bubble.united(tail));
    p.setPen(Pen(kInk, 1));
    p.drawLine(QPointF(4, 5), QPointF(12, 5));
    p.drawLine(QPointF(4, 7.5), QPointF(10, 7.5));
}

void DrawPlug(QPainter& p, const QColor& c)
{
    Filled(p, c);
    p.drawRoundedRect(QRectF(1, 5, 5, 6), 1, 1);
    p.drawRoundedRect(QRectF(10, 5, 5, 6), 1, 1);
    p.setPen(Pen(QColor(0x70, 0x70, 0x70), 1.2));
    // The prongs end at 8.5 and the right half starts at 10, so a gap remains that shows the plug
    // as not connected.
    p.drawLine(QPointF(6, 6.5), QPointF(8.5, 6.5));
    p.drawLine(QPointF(6, 9.5), QPointF(8.5, 9.5));
    p.setPen(Pen(Outline(c), 1.4));
    p.drawLine(QPointF(0, 8), QPointF(1, 8));
    p.drawLine(QPointF(15, 8), QPointF(16, 8));
}

void DrawLink(QPainter& p, const QColor& c)
{
    p.save();
    p.translate(8, 8);
    p.rotate(-45);
    p.setBrush(Qt::NoBrush);
    // Each loop is 7.6 wide and centred at -3.8 or 3.8, so the two meet at the origin and their
    // thick outlines overlap. The radius of 2.4 is half the height, which makes the ends full half
    // circles.
    for (qreal x : {-3.8, 3.8}) {
        p.setPen(Pen(Outline(c), 3));
        p.drawRoundedRect(QRectF(x - 3.8, -2.4, 7.6, 4.8), 2.4, 2.4);
        // Drawn over the same shape in the 3-unit dark pen, this leaves a dark rim of 0.7 on both
        // sides of the link.
        p.setPen(Pen(c.lighter(120), 1.6));
        p.drawRoundedRect(QRectF(x - 3.8, -2.4, 7.6, 4.8), 2.4, 2.4);
    }
    p.restore();
}

void DrawTwoPages(QPainter& p, const QColor& c)
{
    p.save();
    // The shift allows for the page's own margin: its left edge at 3 lands at -2 + 3 * 0.85 =
    // 0.55, still on the grid.
    p.translate(-2, -0.5);
    p.scale(0.85, 0.85);
    DrawPage(p, c);
    p.restore();
    p.save();
    // The second page sits 5 units right and 3 down from the first and covers part of it, so it
    // has to be drawn second.
    p.translate(3, 2.5);
    p.scale(0.85, 0.85);
    DrawPage(p, c);
    p.restore();
}

void DrawTag(QPainter& p, const QColor& c)
{
    Filled(p, c);
    Polygon(p, {{1, 7.5}, {7, 1.5}, {14.5, 1.5}, {14.5, 9}, {8.5, 15}});
    p.setBrush(kWhite);
    // The hole is a white disc, not a transparent opening, so it stays white on a coloured
    // background.
    p.drawEllipse(QPointF(11.5, 4.5), 1.4, 1.4);
}

// A window frame with a title bar of c; the caller fills the inside.
void DrawWindow(QPainter& p, const QColor& c, const QRectF& r)
{
    // All measures follow r, so the same frame works for one large window and for the small ones
    // of DrawCascade and DrawTile. The title bar ends 3 units below r.top(); contents should start
    // under that.
    p.setPen(Pen(Outline(c), 1));
    p.setBrush(kPaper);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(Shade(c, r.top(), r.top() + 3));
    p.drawRect(QRectF(r.left() + 0.5, r.top() + 0.5, r.width() - 1, 2.5));
}

void DrawForm(QPainter& p, const QColor& c)
{
    DrawWindow(p, c, QRectF(0.5, 0.5, 15, 15));
    for (int row = 0; row < 3; ++row) {
        // Rows start at 5, 8.5 and 12. The last field ends at 14.2, above the frame's lower edge
        // at 15.5; the label line lies at y + 1, near the middle of its field.
        const qreal y = 5 + row * 3.5;
        p.setPen(Pen(kInk, 1));
        p.drawLine(QPointF(2.5, y + 1), QPointF(5, y + 1));
        p.setPen(Pen(QColor(0x90, 0x90, 0x90), 0.8));
        p.setBrush(kWhite);
        p.drawRect(QRectF(6.5, y, 7.5, 2.2));
    }
}

void DrawScissors(QPainter& p, const QColor& c)
{
    p.setPen(Pen(QColor(0x70, 0x78, 0x80), 1.6));
    // The two blades cross at (8, 7), which reads as the pivot. They come before the handles,
    // which cover the lower ends.
    p.drawLine(QPointF(5.5, 10), QPointF(13, 1));
    p.drawLine(QPointF(10.5, 10), QPointF(3, 1));
    p.setBrush(Qt::NoBrush);
    // Both rings are drawn dark at 2.4 and then in colour at 1.2, leaving a rim of 0.6 inside and
    // outside. The empty brush keeps the finger holes open.
    p.setPen(Pen(Outline(c), 2.4));
    p.drawEllipse(QPointF(4.5, 12.5), 2.4, 2.4);
    p.drawEllipse(QPointF(11.5, 12.5), 2.4, 2.4);
    p.setPen(Pen(c, 1.2));
    p.drawEllipse(QPointF(4.5, 12.5), 2.4, 2.4);
    p.drawEllipse(QPointF(11.5, 12.5), 2.4, 2.4);
}

void DrawBug(QPainter& p, const QColor& c)
{
    p.setPen(Pen(kInk, 1));
    // The legs start at the centre line and run out to both sides; the body drawn later hides
    // their inner parts, so they seem to come from its edge.
    for (qreal y : {6.0, 9.0, 12.0}) {
        p.drawLine(QPointF(8, y), QPointF(2, y - 1.5));
        p.drawLine(QPointF(8, y), QPointF(14, y - 1.5));
    }
    p.drawLine(QPointF(7, 3), QPointF(5.5, 0.8));
    p.drawLine(QPointF(9, 3), QPointF(10.5, 0.8));
    Filled(p, c);
    p.drawEllipse(QRectF(4, 4.5, 8, 11));
    p.setBrush(kInk);
    p.drawEllipse(QRectF(5.8, 2, 4.4, 3.5));
    p.setPen(Pen(Outline(c), 0.8));
    p.drawLine(QPointF(8, 5.5), QPointF(8, 15));
}

void DrawDiff(QPainter& p, const QColor& c)
{
    for (int side = 0; side < 2; ++side) {
        // The same page is drawn at 0.5 and at 8.5, 7 units wide, which leaves a 1-unit gap
        // between them.
        const qreal x = side == 0 ? 0.5 : 8.5;
        p.setPen(Pen(Outline(c), 1));
        p.setBrush(kPaper);
        p.drawRect(QRectF(x, 1.5, 7, 13));
        for (int row = 0; row < 4; ++row) {
            const qreal y = 4 + row * 2.8;
            QColor ink = kInk;
            // Only the second row differs: red on the left page and green on the right. These
            // colours are fixed, so c affects just the page outlines.
            if (row == 1)
                ink = side == 0 ? kRed : kGreen;
            p.setPen(Pen(ink, 1.2));
            p.drawLine(QPointF(x + 1.5, y), QPointF(x + 5.5, y));
        }
    }
}

void DrawChart(QPainter& p, const QColor& c)
{
    p.setPen(Pen(kInk, 1));
    Polyline(p, {{1.5, 1}, {1.5, 14.5}, {15, 14.5}});
    const qreal heights[] = {6, 11, 8};
    const QColor colours[] = {c, kGreen, QColor(0xe0, 0x7b, 0x1f)};
    for (int i = 0; i < 3; ++i) {
        Filled(p, colours[i]);
        // y grows downwards, so a bar standing on the line at 14 starts at 14 minus its height;
        // the tallest, 11, starts at 3. Only the first bar takes the motif's colour.
        p.drawRect(QRectF(3.5 + i * 4, 14 - heights[i], 3, heights[i]));
    }
}

void DrawDrive(QPainter& p, const QColor& c)
{
    Filled(p, c);
    p.drawRoundedRect(QRectF(0.5, 4.5, 15, 8), 1.5, 1.5);
    p.setPen(Pen(c.darker(130), 1));
    p.drawLine(QPointF(2.5, 10), QPointF(9, 10));
    p.setPen(Qt::NoPen);
    // The lamp's green is fixed and does not follow c; the printer and the server use the same
    // value.
    p.setBrush(QColor(0x40, 0xe0, 0x50));
    p.drawEllipse(QPointF(12.5, 10), 1.2, 1.2);
}

void DrawPencil(QPainter& p, const QColor& c)
{
    p.save();
    p.translate(8, 8);
    // The pencil is laid out flat with its tip at (-8.5, 0). Turning by -45 degrees around the
    // centre brings the tip to about (2, 14), the lower left corner.
    p.rotate(-45);
    Filled(p, c);
    p.drawRect(QRectF(-5, -2, 9, 4));
    p.setBrush(QColor(0xf0, 0xd0, 0xa0));
    Polygon(p, {{-5, -2}, {-8.5, 0}, {-5, 2}});
    p.setBrush(kInk);
    p.setPen(Qt::NoPen);
    // The lead repeats the point of the wooden tip and covers only its last 1.3 units, so both
    // tips must move together.
    Polygon(p, {{-7.2, -0.75}, {-8.5, 0}, {-7.2, 0.75}});
    p.setPen(Pen(QColor(0x90, 0x50, 0x50), 1));
    p.setBrush(QColor(0xf0, 0x90, 0x90));
    p.drawRect(QRectF(4, -2, 2.5, 4));
    p.restore();
}

void DrawEnvelope(QPainter& p, const QColor& c)
{
    p.setPen(Pen(Outline(c), 1));
    p.setBrush(c.lighter(160));
    p.drawRect(QRectF(0.5, 3, 15, 10));
    p.setBrush(Shade(c, 3, 10));
    // The flap shares the body's top corners and pen, so its two lower edges read as the fold
    // lines of the envelope.
    Polygon(p, {{0.5, 3}, {8, 9}, {15.5, 3}});
}

void DrawColumns(QPainter& p, const QColor& c)
{
    DrawWindow(p, c, QRectF(0.5, 0.5, 15, 15));
    p.setPen(Pen(QColor(0xa0, 0xa0, 0xa0), 1));
    p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 15));
    p.drawLine(QPointF(10.5, 3.5), QPointF(10.5, 15));
    p.setPen(Pen(kInk, 1));
    // Four rows, at 6, 8.5, 11 and 13.5, with one dash in each of the three columns, whose
    // separators stand at 5.5 and 10.5.
    for (qreal y = 6; y < 15; y += 2.5)
        for (qreal x : {2.0, 7.0, 12.0})
            p.drawLine(QPointF(x, y), QPointF(x + 2, y));
}

void DrawFunnel(QPainter& p, const QColor& c)
{
    Filled(p, c);
    Polygon(p, {{1, 1.5}, {15, 1.5}, {9.5, 8}, {9.5, 14.5}, {6.5, 12.5}, {6.5, 8}});
}

void DrawMagnifier(QPainter& p, const QColor& c)
{
    p.setPen(Pen(QColor(0x5a, 0x40, 0x2a), 3.2));
    p.drawLine(QPointF(10.5, 10.5), QPointF(14.5, 14.5));
    QRadialGradient glass(QPointF(5, 5), 6);
    // The glass is partly transparent and lets the background show through a little.
    glass.setColorAt(0, QColor(0xff, 0xff, 0xff, 0xf0));
    glass.setColorAt(1, QColor(0xc8, 0xe0, 0xf8, 0xe0));
    p.setBrush(glass);
    p.setPen(Pen(c, 1.8));
    // DrawLensSign centres its signs on this point, (6.5, 6.5). Moving the lens means moving them
    // as well.
    p.drawEllipse(QPointF(6.5, 6.5), 5, 5);
}

void DrawSnowflake(QPainter& p, const QColor& c)
{
    QPainterPath flake;
    for (int arm = 0; arm < 6; ++arm) {
        // Six arms, 60 degrees apart, start with the one pointing right, whose tip is (15, 8).
        // Each carries two twigs that leave it 4.5 units out, 0.7 radians to either side.
        const qreal a = arm * M_PI / 3;
        const QPointF tip(8 + 7 * std::cos(a), 8 + 7 * std::sin(a));
        flake.moveTo(8, 8);
        flake.lineTo(tip);
        const QPointF mid(8 + 4.5 * std::cos(a), 8 + 4.5 * std::sin(a));
        for (int side : {-1, 1}) {
            const qreal b = a + side * 0.7;
            flake.moveTo(mid);
            flake.lineTo(mid.x() + 2.2 * std::cos(b), mid.y() + 2.2 * std::sin(b));
        }
    }
    // The whole flake is one path, so the rims of later arms do not cut through earlier ones at
    // the centre.
    Stroke(p, flake, c, 1.2);
}

void DrawDownload(QPainter& p, const QColor& c)
{
    p.setPen(Pen(kInk, 1.4));
    p.setBrush(Qt::NoBrush);
    Polyline(p, {{1.5, 10}, {1.5, 14.5}, {14.5, 14.5}, {14.5, 10}});
    Filled(p, c);
    // The arrow comes after the tray and ends at y 12, which keeps its tip clear of the tray's
    // floor at 14.5.
    Polygon(p, {{6, 0.5}, {10, 0.5}, {10, 6}, {13, 6}, {8, 12}, {3, 6}, {6, 6}});
}

void DrawArrow(QPainter& p, const QColor& c)
{
    Filled(p, c);
    // The arrow is symmetrical about y 8 and runs from x 1 to x 15, so DrawBadge can turn it
    // around (8, 8) for up and down without it leaving the grid.
    Polygon(p, {{1, 5.5}, {8, 5.5}, {8, 1.5}, {15, 8}, {8, 14.5}, {8, 10.5}, {1, 10.5}});
}

void DrawBook(QPainter& p, const QColor& c)
{
    p.setPen(Pen(QColor(0x90, 0x90, 0x90), 1));
    p.setBrush(kPaper);
    // The page block is drawn first and reaches 2 units further right and 1 further down than the
    // cover, so its edges stay visible behind it.
    p.drawRect(QRectF(4, 2, 10.5, 13));
    Filled(p, c);
    p.drawRoundedRect(QRectF(1.5, 0.5, 11, 13.5), 1, 1);
    p.setPen(Pen(c.darker(140), 1.5));
    p.drawLine(QPointF(3.5, 1), QPointF(3.5, 13.5));
    p.setPen(Pen(c.lighter(170), 1));
    p.drawLine(QPointF(6, 4), QPointF(10.5, 4));
}

void DrawClock(QPainter& p, const QColor& c)
{
    p.setPen(Pen(Outline(c), 1.6));
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(8, 8), 7, 7);
    p.setPen(Pen(kInk, 1));
    for (int hour = 0; hour < 12; hour += 3) {
        // The angle is measured clockwise from twelve, which is why sine gives x and minus cosine
        // gives y. For hour 3 the mark runs from (13.5, 8) to (14.3, 8).
        const qreal a = hour * M_PI / 6;
        p.drawLine(QPointF(8 + 5.5 * std::sin(a), 8 - 5.5 * std::cos(a)),
                   QPointF(8 + 6.3 * std::sin(a), 8 - 6.3 * std::cos(a)));
    }
    p.setPen(Pen(kInk, 1.4));
    p.drawLine(QPointF(8, 8), QPointF(8, 3.5));
    p.setPen(Pen(c, 1.4));
    p.drawLine(QPointF(8, 8), QPointF(11.5, 10));
}

// A framed landscape picture in r.
void DrawPicture(QPainter& p, const QColor& c, const QRectF& r, int alpha = 255)
{
    QColor frame = Outline(c);
    // The alpha goes into every colour of the picture, frame included, so that a picture laid over
    // another lets it show through.
    frame.setAlpha(alpha);
    QColor sky(0xd8, 0xec, 0xff, alpha);
    QColor hill = c;
    hill.setAlpha(alpha);
    p.setPen(Pen(frame, 1));
    p.setBrush(sky);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(hill);
    // The hills are given as shares of r, so they fit any frame. In a 7 by 7 frame at (0.5, 0.5)
    // the first peak is at (3.3, 2.95). The half-unit inset keeps them off the frame line.
    Polygon(p, {{r.left() + 0.5, r.bottom() - 0.5},
                {r.left() + r.width() * 0.4, r.top() + r.height() * 0.35},
                {r.left() + r.width() * 0.7, r.top() + r.height() * 0.65},
                {r.right() - 0.5, r.top() + r.height() * 0.45},
                {r.right() - 0.5, r.bottom() - 0.5}});
    p.setBrush(QColor(0xf0, 0xc0, 0x20, alpha));
    // Both radii come from the width, so the sun stays round in a frame that is not square.
    p.drawEllipse(QPointF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.28),
                  r.width() * 0.1, r.width() * 0.1);
}

void DrawThumbs(QPainter& p, const QColor& c)
{
    // The remainder gives the column and the whole-number quotient the row: picture 2 goes to
    // (0.5, 8.5). Pictures of 7 units in steps of 8 leave a gap of 1.
    for (int i = 0; i < 4; ++i)
        DrawPicture(p, c, QRectF(0.5 + (i % 2) * 8, 0.5 + (i / 2) * 8, 7, 7));
}

void DrawDot(QPainter& p, const QColor& c)
{
    Filled(p, c);
    p.drawEllipse(QPointF(8, 8), 7, 7);
}

void DrawWarning(QPainter& p, const QColor& c)
{
    Filled(p, c);
    QPainterPath triangle;
    triangle.moveTo(8, 0.8);
    triangle.lineTo(15.3, 14.8);
    triangle.lineTo(0.7, 14.8);
    triangle.closeSubpath();
    p.drawPath(triangle);
    // The sign is plain black whatever c is; only the triangle behind it takes the colour.
    p.setPen(Pen(Qt::black, 2));
    p.drawLine(QPointF(8, 5.5), QPointF(8, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(8, 12.6), 1.1, 1.1);
}

void DrawMerge(QPainter& p, const QColor& c)
{
    QPainterPath lines;
    lines.moveTo(3, 1.5);
    lines.cubicTo(3, 6, 8, 6, 8, 9);
    lines.moveTo(13, 1.5);
    lines.cubicTo(13, 6, 8, 6, 8, 9);
    // Both branches end at (8, 9), and the second goes on as the shared stem. The stem stops at
    // 11.5, exactly the base of the arrowhead of size 4 with its tip at 15.5.
    lines.lineTo(8, 11.5);
    Stroke(p, lines, c, 1.8);
    Arrowhead(p, QPointF(8, 15.5), 0, 1, c, 4);
}

void DrawTree(QPainter& p, const QColor& c)
{
    DrawWindow(p, c, QRectF(0.5, 0.5, 15, 15));
    p.setPen(Pen(QColor(0x80, 0x80, 0x80), 0.8));
    Polyline(p, {{3.5, 6}, {3.5, 13}, {6, 13}});
    p.drawLine(QPointF(3.5, 9.5), QPointF(6, 9.5));
    // The same value as Colour::Yellow, fixed here, so c colours only the window around the tree.
    const QColor folder(0xe8, 0xb9, 0x23);
    // The boxes come after the connecting lines and cover their ends. Each is 2.4 high, so its
    // middle lies 1.2 below at.y(): 5.7, 9.5 and 13, the heights of the lines beside them.
    for (const QPointF& at : {QPointF(2, 4.5), QPointF(6, 8.3), QPointF(6, 11.8)}) {
        p.setPen(Pen(Outline(folder), 0.7));
        p.setBrush(folder);
        p.drawRect(QRectF(at.x(), at.y(), 3.2, 2.4));
    }
    p.setPen(Pen(kInk, 0.9));
    p.drawLine(QPointF(10, 9.5), QPointF(14, 9.5));
    p.drawLine(QPointF(10, 13), QPointF(13, 13));
    p.drawLine(QPointF(6.5, 5.7), QPointF(11, 5.7));
}

void DrawGear(QPainter& p, const QColor& c)
{
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // Sixteen steps of 22.5 degrees, each centred on its own angle. Even steps lie on the
        // outer radius and odd ones on the inner, which gives eight teeth; the jump in radius at a
        // shared angle forms the side of a tooth.
        const qreal a0 = (i - 0.5) * M_PI / teeth;
        const qreal a1 = (i + 0.5) * M_PI / teeth;
        const qreal r = (i % 2 == 0) ? 7.3 : 5.3;
        const QPointF from(8 + r * std::cos(a0), 8 + r * std::sin(a0));
        const QPointF to(8 + r * std::cos(a1), 8 + r * std::sin(a1));
        if (i == 0)
            gear.moveTo(from);
        else
            gear.lineTo(from);
        gear.lineTo(to);
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(8, 8), 2.3, 2.3);
    // Odd-even filling leaves the inner circle open, so the background shows through the hub.
    gear.setFillRule(Qt::OddEvenFill);
    Filled(p, c);
    p.drawPath(gear);
}

void DrawPrinter(QPainter& p, const QColor& c)
{
    p.setPen(Pen(QColor(0x90, 0x90, 0x90), 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(4, 0.5, 8, 6));
    // The body covers the lower end of the sheet going in, and the sheet coming out is drawn over
    // the body afterwards; the order is what makes the paper seem to pass through.
    Filled(p, c);
    p.drawRoundedRect(QRectF(0.5, 5.5, 15, 6.5), 1.5, 1.5);
    p.setPen(Pen(QColor(0x90, 0x90, 0x90), 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 10, 9, 5.5));
    p.setPen(Pen(kInk, 0.8));
    p.drawLine(QPointF(5, 12.5), QPointF(11, 12.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x40, 0xe0, 0x50));
    p.drawEllipse(QPointF(13, 7.8), 0.9, 0.9);
}

void DrawServer(QPainter& p, const QColor& c)
{
    Filled(p, c);
    p.drawRoundedRect(QRectF(3.5, 0.5, 9, 15), 1.2, 1.2);
    // The slots take a lighter shade of c and stop at y 9, leaving the bottom of the case for the
    // lamp.
    for (qreal y : {3.0, 6.0, 9.0}) {
        p.setPen(Pen(c.lighter(170), 1));
        p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x40, 0xe0, 0x50));
    p.drawEllipse(QPointF(10, 13), 0.9, 0.9);
}

// A curved arrow; mirrored for redo.
void DrawTurnArrow(QPainter& p, const QColor& c, bool redo)
{
    p.save();
    if (redo) {
        // Together these two calls turn x into 16 - x, so the arrow tip at 0.8 lands at 15.2. The
        // order matters: scaling first would move the picture off the grid to the left.
        p.translate(16, 0);
        p.scale(-1, 1);
    }
    QPainterPath curve;
    curve.moveTo(5, 5.5);
    curve.cubicTo(12, 5.5, 15, 9, 12.5, 13.5);
    Stroke(p, curve, c, 2.2);
    // The head reaches back to x 5.8 and covers the start of the curve at x 5.
    Arrowhead(p, QPointF(0.8, 5.5), -1, 0, c, 5);
    p.restore();
}

void DrawRefresh(QPainter& p, const QColor& c)
{
    for (int half = 0; half < 2; ++half) {
        p.save();
        p.translate(8, 8);
        // The second half is the first one turned by 180 degrees about the centre, so both arrows
        // stay alike.
        p.rotate(half * 180);
        QPainterPath arc;
        // Starts the path on the arc itself; without it arcTo would first draw a line from the
        // origin. The sweep of -130 runs clockwise from 200 to 70 degrees.
        arc.arcMoveTo(QRectF(-5.5, -5.5, 11, 11), 200);
        arc.arcTo(QRectF(-5.5, -5.5, 11, 11), 200, -130);
        Stroke(p, arc, c, 1.8);
        const qreal a = 70 * M_PI / 180;
        // The arc ends at 70 degrees. Qt's arc angles run counter-clockwise while y grows
        // downwards, hence the minus sign; the added offsets push the tip beyond the end of the
        // arc.
        Arrowhead(p, QPointF(5.5 * std::cos(a) + 2.6, -5.5 * std::sin(a) + 0.9), 1, 0.35, c, 3.6);
        p.restore();
    }
}

void DrawDisk(QPainter& p, const QColor& c)
{
    Filled(p, c);
    Polygon(p, {{0.5, 0.5}, {13, 0.5}, {15.5, 3}, {15.5, 15.5}, {0.5, 15.5}});
    p.setPen(Pen(QColor(0xa0, 0xa0, 0xa0), 0.8));
    p.setBrush(kPaper);
    p.drawRect(QRectF(3, 1, 9, 5.5));
    p.setBrush(QColor(0xc0, 0xc4, 0xcc));
    p.drawRect(QRectF(3.5, 9.5, 9, 6));
    p.setBrush(c.darker(130));
    // The dark slot lies inside the upper plate, 9 to 11 within 3 to 12, so it has to be drawn
    // after it.
    p.drawRect(QRectF(9, 1.8, 2, 3.8));
}

void DrawPerson(QPainter& p, const QColor& c)
{
    Filled(p, c);
    QPainterPath body;
    body.moveTo(1.5, 15.5);
    body.cubicTo(1.5, 9, 14.5, 9, 14.5, 15.5);
    body.closeSubpath();
    p.drawPath(body);
    // The head has fixed colours; only the body follows c. DrawGroup therefore tells its two
    // figures apart by the shade of their bodies.
    p.setBrush(QColor(0xf4, 0xc8, 0xa0));
    p.setPen(Pen(QColor(0xa0, 0x70, 0x50), 1));
    p.drawEllipse(QPointF(8, 5.2), 3.6, 3.8);
}

void DrawGroup(QPainter& p, const QColor& c)
{
    p.save();
    p.translate(4.5, -0.5);
    p.scale(0.72, 0.72);
    // The rear figure comes first, darker and higher to the right, so that the front one overlaps
    // it.
    DrawPerson(p, c.darker(125));
    p.restore();
    p.save();
    p.translate(-0.5, 4.2);
    p.scale(0.74, 0.74);
    DrawPerson(p, c);
    p.restore();
}

void DrawStar(QPainter& p, const QColor& c)
{
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        // Ten corners, 36 degrees apart, alternate between the outer and inner radius, and -M_PI /
        // 2 puts the first at the top. The star reaches 7.5 up but only about 6.1 down, so its
        // centre sits at 8.5 to balance it.
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const qreal r = (i % 2 == 0) ? 7.5 : 3.2;
        star << QPointF(8 + r * std::cos(a), 8.5 + r * std::sin(a));
    }
    Filled(p, c);
    p.drawPolygon(star);
}

void DrawBolt(QPainter& p, const QColor& c)
{
    Filled(p, c);
    Polygon(p, {{9.5, 0.5}, {3, 9}, {7.5, 9}, {5.5, 15.5}, {13, 6}, {8.5, 6}, {11, 0.5}});
}

void DrawHouse(QPainter& p, const QColor& c)
{
    p.setPen(Pen(QColor(0x90, 0x80, 0x70), 1));
    p.setBrush(QColor(0xf4, 0xe8, 0xd0));
    p.drawRect(QRectF(3, 7.5, 10, 8));
    // The roof has its own red, and c colours only the door. The roof follows the walls because it
    // overlaps their top edge.
    Filled(p, QColor(0xc0, 0x40, 0x30));
    Polygon(p, {{0.5, 8.5}, {8, 1}, {15.5, 8.5}});
    Filled(p, c);
    p.drawRect(QRectF(6.5, 10.5, 3, 5));
}

void DrawGlobe(QPainter& p, const QColor& c)
{
    // The gradient's centre is up and left of the disc's centre, which places the light spot there
    // and makes the disc look like a ball.
    QRadialGradient sea(QPointF(5.5, 5.5), 9);
    sea.setColorAt(0, c.lighter(170));
    sea.setColorAt(1, c);
    p.setBrush(sea);
    p.setPen(Pen(Outline(c), 1));
    p.drawEllipse(QPointF(8, 8), 7, 7);
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(c.lighter(190), 0.8));
    p.drawEllipse(QPointF(8, 8), 3, 7);
    p.drawLine(QPointF(1, 8), QPointF(15, 8));
    // At these heights the disc is only about 12.1 units wide, so the lines are shorter than the
    // equator and stay inside the rim.
    p.drawLine(QPointF(2.5, 4.5), QPointF(13.5, 4.5));
    p.drawLine(QPointF(2.5, 11.5), QPointF(13.5, 11.5));
    p.drawLine(QPointF(8, 1), QPointF(8, 15));
}

// White glyphs drawn on a coloured disc.
void DrawLetterI(QPainter& p, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(8, 4.3), 1.4, 1.4);
    p.drawRoundedRect(QRectF(6.8, 6.6, 2.4, 6.6), 0.8, 0.8);
}

void DrawQuestionMark(QPainter& p, const QColor& ink)
{
    QPainterPath hook;
    hook.moveTo(5.2, 5.8);
    hook.cubicTo(5.2, 2, 10.8, 2, 10.8, 5.6);
    // The hook ends at y 10 and its round cap reaches 11; the dot begins at 11.5. A thicker pen
    // would close that gap.
    hook.cubicTo(10.8, 7.6, 8, 7.8, 8, 10);
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(ink, 2));
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(8, 12.8), 1.3, 1.3);
}

void DrawExclamationMark(QPainter& p, const QColor& ink)
{
    p.setPen(Pen(ink, 2.2));
    // The round cap carries the bar to 10.6, and the dot starts at 11.3, which keeps the two
    // apart.
    p.drawLine(QPointF(8, 3.5), QPointF(8, 9.5));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(8, 12.6), 1.3, 1.3);
}

void DrawInfo(QPainter& p, const QColor& c)
{
    DrawDot(p, c);
    DrawLetterI(p, kWhite);
}

void DrawCascade(QPainter& p, const QColor& c)
{
    // Windows of 9 units step by 3, so the last ends at 15.5. Each covers the one before except
    // for a 3-unit strip at the top and left, just enough to show its title bar.
    for (int i = 0; i < 3; ++i)
        DrawWindow(p, c, QRectF(0.5 + i * 3, 0.5 + i * 3, 9, 9));
}

void DrawTile(QPainter& p, const QColor& c)
{
    DrawWindow(p, c, QRectF(0.5, 0.5, 15, 7));
    DrawWindow(p, c, QRectF(0.5, 8.5, 15, 7));
}

void DrawField(QPainter& p, const QColor& c)
{
    p.setPen(Pen(QColor(0x80, 0x80, 0x80), 1));
    p.setBrush(kWhite);
    p.drawRect(QRectF(0.5, 4.5, 15, 7));
    p.setPen(Pen(kInk, 1));
    p.drawLine(QPointF(2.5, 8), QPointF(7, 8));
    p.setPen(Pen(c, 1.2));
    // The text cursor takes c and reaches 2 units past the field above and below, so it stays
    // visible against the frame.
    p.drawLine(QPointF(10, 2.5), QPointF(10, 13.5));
    p.drawLine(QPointF(8.5, 2.5), QPointF(11.5, 2.5));
    p.drawLine(QPointF(8.5, 13.5), QPointF(11.5, 13.5));
}

// ---- marks of the file-state icons -----------------------------------

void DrawMarkLock(QPainter& p, const QColor& c)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(QColor(0x50, 0x50, 0x50), 1.4));
    // The upper half of an ellipse whose ends are at y 10.5. The two short lines carry it into the
    // body, which is drawn last and covers them.
    p.drawArc(QRectF(1.5, 7.5, 5, 6), 0, 180 * 16);
    p.drawLine(QPointF(1.5, 10.5), QPointF(1.5, 11));
    p.drawLine(QPointF(6.5, 10.5), QPointF(6.5, 11));
    Filled(p, c);
    p.drawRect(QRectF(0.5, 10.5, 7, 5));
}

void DrawMarkLink(QPainter& p, const QColor& c)
{
    p.save();
    // Halving the grid without moving it puts the link into the upper left quarter.
    p.scale(0.5, 0.5);
    DrawLink(p, c);
    p.restore();
}

void DrawMarkCheck(QPainter& p, const QColor& c)
{
    QPainterPath check;
    check.moveTo(9.5, 3.5);
    check.lineTo(11.5, 6);
    check.lineTo(15, 1);
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(kWhite, 3.4));
    p.drawPath(check);
    Stroke(p, check, c, 1.6);
}

void DrawMarkPending(QPainter& p, const QColor& c)
{
    Filled(p, c);
    // A small box at the bottom of the icon, from 4.5 to 10.5 across, with two white lines inside
    // it.
    p.drawRoundedRect(QRectF(4.5, 10.5, 6, 5), 1, 1);
    p.setPen(Pen(kWhite, 0.9));
    p.drawLine(QPointF(6, 12.3), QPointF(9, 12.3));
    p.drawLine(QPointF(6, 14), QPointF(9, 14));
}

// ---- badges -----------------------------------------------------------

void DrawSquareMotif(QPainter& p, Motif motif, const QColor& c);

// The small sign in the lower right corner, on a light disc so that it
// reads over any motif.
void DrawBadge(QPainter& p, Badge badge)
{
    // Bar and Twin are not signs: DrawTriangles reads them as variants of its shape, so there is
    // nothing to draw for them here.
    if (badge == Badge::None || badge == Badge::Bar || badge == Badge::Twin)
        return;
    p.save();
    p.translate(6.5, 6.5);
    // Maps the 16-unit grid onto the square from 6.5 to 16, so the full-size motif routines can
    // draw the badges unchanged, at about 0.6 of their size.
    p.scale(9.5 / 16, 9.5 / 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xff, 0xff, 0xd8));
    p.drawEllipse(QPointF(8, 8), 9, 9);
    switch (badge) {
    case Badge::Check: DrawCheck(p, kGreen); break;
    case Badge::Cross: DrawCross(p, kRed); break;
    case Badge::Plus: DrawPlus(p, kGreen); break;
    case Badge::Minus: DrawMinus(p, kRed); break;
    case Badge::Up:
    case Badge::Down:
        p.translate(8, 8);
        // Moving the origin to (8, 8) and back turns the right-pointing arrow about the grid's
        // centre. Positive angles run clockwise on screen, so -90 points up.
        p.rotate(badge == Badge::Up ? -90 : 90);
        p.translate(-8, -8);
        DrawArrow(p, badge == Badge::Up ? kGreen : kBlue);
        break;
    case Badge::Right: DrawArrow(p, kGreen); break;
    case Badge::Pencil: DrawPencil(p, QColor(0xe0, 0x7b, 0x1f)); break;
    case Badge::Magnifier: DrawMagnifier(p, kBlue); break;
    case Badge::Gear: DrawGear(p, QColor(0x56, 0x60, 0x6e)); break;
    case Badge::Star: DrawStar(p, kGold); break;
    case Badge::Snow: DrawSnowflake(p, QColor(0x2e, 0xa8, 0xd8)); break;
    case Badge::List: DrawList(p, kBlue); break;
    case Badge::Refresh: DrawRefresh(p, kGreen); break;
    case Badge::Eye: DrawEye(p, kBlue, false); break;
    case Badge::Undo: DrawTurnArrow(p, kBlue, false); break;
    case Badge::Envelope: DrawEnvelope(p, kGold); break;
    case Badge::Diff: DrawDiff(p, QColor(0x56, 0x60, 0x6e)); break;
    case Badge::Info: DrawInfo(p, kBlue); break;
    case Badge::Question:
        DrawDot(p, kBlue);
        DrawQuestionMark(p, kWhite);
        break;
    case Badge::Exclaim:
        DrawDot(p, kRed);
        DrawExclamationMark(p, kWhite);
        break;
    case Badge::IBeam: DrawField(p, kInk); break;
    case Badge::Lock:
        // The lock mark fills only the lower left of its grid, so it is enlarged and moved towards
        // the middle: its left edge goes from 0.5 to 4 + 0.8 = 4.8 and the shackle's top from 7.5
        // to -7 + 12 = 5.
        p.translate(4, -7);
        p.scale(1.6, 1.6);
        DrawMarkLock(p, kGold);
        break;
    case Badge::Square:
    case Badge::None:
    case Badge::Bar:
    case Badge::Twin: break;
    }
    p.restore();
}

// A magnifier carries its zoom sign inside the lens rather than as a badge.
void DrawLensSign(QPainter& p, Badge badge)
{
    p.setPen(Pen(kInk, 1.4));
    p.setBrush(Qt::NoBrush);
    if (badge == Badge::Square) {
        // The signs are centred on (6.5, 6.5), the centre of the lens in DrawMagnifier: the square
        // runs from 4.5 to 8.5 and the lines from 4 to 9.
        p.drawRect(QRectF(4.5, 4.5, 4, 4));
        return;
    }
    p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
    // Plus is the minus line with an upright added, so Minus needs no branch of its own.
    if (badge == Badge::Plus)
        p.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
}

void DrawSquareMotif(QPainter& p, Motif motif, const QColor& c)
{
    // The painter must already be scaled so that the motif's box is 16 units wide. A new square
    // motif needs a case here; without one it falls to the default and stays blank.
    switch (motif) {
    case Motif::Arrow: DrawArrow(p, c); break;
    case Motif::Bolt: DrawBolt(p, c); break;
    case Motif::Book: DrawBook(p, c); break;
    case Motif::Branch: DrawBranchGlyph(p, kInk, c, Outline(c)); break;
    case Motif::Bubble: DrawBubble(p, c); break;
    case Motif::Bug: DrawBug(p, c); break;
    case Motif::Cascade: DrawCascade(p, c); break;
    case Motif::Chart: DrawChart(p, c); break;
    case Motif::Check: DrawCheck(p, c); break;
    case Motif::Clipboard: DrawClipboard(p, c); break;
    case Motif::Clock: DrawClock(p, c); break;
    case Motif::Columns: DrawColumns(p, c); break;
    case Motif::Cross: DrawCross(p, c); break;
    case Motif::Database: DrawDatabase(p, c); break;
    case Motif::Diff: DrawDiff(p, c); break;
    case Motif::Disk: DrawDisk(p, c); break;
    case Motif::Dot: DrawDot(p, c); break;
    case Motif::Download: DrawDownload(p, c); break;
    case Motif::Drive: DrawDrive(p, c); break;
    case Motif::Envelope: DrawEnvelope(p, c); break;
    case Motif::Eraser: DrawEraser(p, c); break;
    case Motif::Eye: DrawEye(p, c, false); break;
    case Motif::EyeShut: DrawEye(p, c, true); break;
    case Motif::Field: DrawField(p, c); break;
    case Motif::Flow: DrawFlow(p, c); break;
    case Motif::Folder: DrawFolder(p, c, false); break;
    case Motif::FolderOpen: DrawFolder(p, c, true); break;
    case Motif::Folders:
        p.save();
        // The rear folder is drawn first, darker and shifted up and to the right; the front one
        // then covers its lower left part.
        p.translate(3, -2);
        p.scale(0.8, 0.8);
        DrawFolder(p, c.darker(140), false);
        p.restore();
        p.save();
        p.translate(0, 3.5);
        p.scale(0.8, 0.8);
        DrawFolder(p, c, false);
        p.restore();
        break;
    case Motif::Form: DrawForm(p, c); break;
    case Motif::Funnel: DrawFunnel(p, c); break;
    case Motif::Gear: DrawGear(p, c); break;
    case Motif::Globe: DrawGlobe(p, c); break;
    case Motif::Group: DrawGroup(p, c); break;
    case Motif::House: DrawHouse(p, c); break;
    case Motif::Info: DrawInfo(p, c); break;
    case Motif::Key: DrawKey(p, c); break;
    case Motif::Link: DrawLink(p, c); break;
    case Motif::List: DrawList(p, c); break;
    case Motif::Logo: DrawLogo(p, c); break;
    case Motif::Magnifier: DrawMagnifier(p, c); break;
    case Motif::Merge: DrawMerge(p, c); break;
    case Motif::Minus: DrawMinus(p, c); break;
    case Motif::Page: DrawPage(p, c); break;
    case Motif::Pencil: DrawPencil(p, c); break;
    case Motif::Person: DrawPerson(p, c); break;
    case Motif::PictureOver:
        DrawPicture(p, c, QRectF(0.5, 0.5, 11, 10));
        // The second picture is darker and partly transparent, so the first stays visible where
        // the two overlap.
        DrawPicture(p, c.darker(130), QRectF(4.5, 5.5, 11, 10), 150);
        break;
    case Motif::PictureSide:
        DrawPicture(p, c, QRectF(0.5, 3.5, 7, 9));
        DrawPicture(p, c, QRectF(8.5, 3.5, 7, 9));
        break;
    case Motif::PictureTop:
        DrawPicture(p, c, QRectF(2.5, 0.5, 11, 7));
        DrawPicture(p, c, QRectF(2.5, 8.5, 11, 7));
        break;
    case Motif::Plug: DrawPlug(p, c); break;
    case Motif::Plus: DrawPlus(p, c); break;
    case Motif::Printer: DrawPrinter(p, c); break;
    case Motif::TwoPages: DrawTwoPages(p, c); break;
    case Motif::Redo: DrawTurnArrow(p, c, true); break;
    case Motif::Refresh: DrawRefresh(p, c); break;
    case Motif::Scissors: DrawScissors(p, c); break;
    case Motif::Server: DrawServer(p, c); break;
    case Motif::Snowflake: DrawSnowflake(p, c); break;
    case Motif::Star: DrawStar(p, c); break;
    case Motif::Tag: DrawTag(p, c); break;
    case Motif::Thumbs: DrawThumbs(p, c); break;
    case Motif::Tile: DrawTile(p, c); break;
    case Motif::Tree: DrawTree(p, c); break;
    case Motif::Undo: DrawTurnArrow(p, c, false); break;
    case Motif::Warning: DrawWarning(p, c); break;
    case Motif::MarkLock: DrawMarkLock(p, c); break;
    case Motif::MarkLink: DrawMarkLink(p, c); break;
    case Motif::MarkCheck: DrawMarkCheck(p, c); break;
    case Motif::MarkPending: DrawMarkPending(p, c); break;
    // Motifs that DrawImage draws in their own pixel size have no 16-unit form, so nothing is
    // drawn for them here.
    default: break;
    }
}

// ---- pictures drawn to their own size ---------------------------------

void DrawTriangle(QPainter& p, const QRectF& r, Motif motif, const QColor& c)
{
    // The pen stays off after the call, and the bar in DrawTriangles depends on that.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QPointF mid = r.center();
    switch (motif) {
    case Motif::TriangleUp: Polygon(p, {{r.left(), r.bottom()}, {mid.x(), r.top()}, {r.right(), r.bottom()}}); break;
    case Motif::TriangleDown: Polygon(p, {{r.left(), r.top()}, {mid.x(), r.bottom()}, {r.right(), r.top()}}); break;
    case Motif::TriangleLeft: Polygon(p, {{r.right(), r.top()}, {r.left(), mid.y()}, {r.right(), r.bottom()}}); break;
    // Any motif other than the three above points right.
    default: Polygon(p, {{r.left(), r.top()}, {r.right(), mid.y()}, {r.left(), r.bottom()}}); break;
    }
}

void DrawTriangles(QPainter& p, int width, int height, Motif motif, const QColor& c, Badge badge)
{
    if (badge == Badge::Twin) {
        // Leaves one pixel between the two triangles: at a width of 9 each is 4 wide, from 0 to 4
        // and from 5 to 9.
        const qreal half = (width - 1) / 2.0;
        DrawTriangle(p, QRectF(0, 0, half, height), motif, c);
        DrawTriangle(p, QRectF(width - half, 0, half, height), motif, c);
        return;
    }
    if (badge == Badge::Bar) {
        DrawTriangle(p, QRectF(0, 0, width, height / 2.0), motif, c);
        p.setBrush(c);
        // The bar is 2 high and ends 1 above the lower edge: at a height of 12 it runs from 9 to
        // 11, below the triangle in the upper half. It has no outline because DrawTriangle
        // switched the pen off.
        p.drawRect(QRectF(1, height - 3, width - 2, 2));
        return;
    }
    if (width == 14) {
        // The scroll arrows of a tab bar: a triangle with a margin.
        DrawTriangle(p, QRectF(3.5, 2, 7, 10), motif, c);
        return;
    }
    DrawTriangle(p, QRectF(0, 0, width, height), motif, c);
}

void DrawSplash(QPainter& p, int width, int height, const QColor& c)
{
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, c.lighter(230));
    sky.setColorAt(0.65, c.lighter(150));
    sky.setColorAt(1, c);
    p.fillRect(QRectF(0, 0, width, height), sky);
    // Rolling hills of history below the logo.
    for (int band = 0; band < 3; ++band) {
        QPainterPath wave;
        // The three bands start at 0.7, 0.8 and 0.9 of the height; at 200 pixels that is 140, 160
        // and 180. Each is filled down to the lower edge, so later bands lie over earlier ones.
        const qreal base = height * (0.7 + band * 0.1);
        wave.moveTo(0, base);
        wave.cubicTo(width * 0.3, base - 30 + band * 8, width * 0.6, base + 25, width, base - 10);
        wave.lineTo(width, height);
        wave.lineTo(0, height);
        wave.closeSubpath();
        // A factor of 100 leaves the colour as it is; the next bands use 125 and 150. As they are
        // partly transparent, the overlaps darken further towards the bottom.
        QColor fill = c.darker(100 + band * 25);
        fill.setAlpha(160);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(wave);
    }
    // The logo stands at the lower right, above the hills: the About box
    // writes the program's name and version in the upper left.
    const qreal size = height * 0.36;
    p.save();
    // Moving before scaling keeps this offset in pixels. The logo's right edge comes to 0.96 of
    // the width, leaving a margin of 4 percent.
    p.translate(width - size - width * 0.04, height * 0.36);
    p.scale(size / 16, size / 16);
    DrawLogo(p, c);
    p.restore();
}

void DrawBanner(QPainter& p, int width, int height, const QColor& c)
{
    QLinearGradient band(0, 0, width, 0);
    band.setColorAt(0, c);
    band.setColorAt(1, c.lighter(220));
    p.fillRect(QRectF(0, 0, width, height), band);
    // Leaves 8 pixels above and below the logo, so the banner must be higher than 16 pixels for
    // the logo to have a size.
    const qreal size = height - 16;
    p.save();
    p.translate(12, 8);
    p.scale(size / 16, size / 16);
    DrawLogo(p, c.lighter(130));
    p.restore();
    p.setPen(Pen(QColor(0xff, 0xff, 0xff, 0x90), 3));
    // The lines lie at y 20, 34 and 48 and start 20 pixels right of the logo, which ends at size +
    // 12. Their right ends step back from 0.75 to 0.63 and 0.51 of the width.
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(size + 32, 20 + i * 14), QPointF(width * (0.75 - i * 0.12), 20 + i * 14));
}

void DrawToolbarStrip(QPainter& p, int width, int height)
{
    QLinearGradient bar(0, 0, 0, height);
    bar.setColorAt(0, QColor(0xf4, 0xf4, 0xf4));
    bar.setColorAt(1, QColor(0xd8, 0xd8, 0xdc));
    p.setPen(Pen(QColor(0xa0, 0xa0, 0xa8), 1));
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 4, 4);
    // A default toolbar: groups of buttons with separators between them.
    const Motif buttons[] = {Motif::Download, Motif::Page, Motif::Page, Motif::Undo, Motif::Tag, Motif::Link,
                             Motif::Clock, Motif::Diff, Motif::Merge, Motif::Page, Motif::Eye, Motif::Pencil,
                             Motif::Form, Motif::Refresh, Motif::Person, Motif::Group};
    // Entry i of the motif, colour and badge arrays describes one button. All three hold 16
    // entries, the count written in the loop below, so a button is added or removed in every one
    // of them.
    const Colour colours[] = {Colour::Green, Colour::Grey, Colour::Grey, Colour::Blue, Colour::Yellow,
                              Colour::Blue, Colour::Blue, Colour::Orange, Colour::Purple, Colour::Grey,
                              Colour::Blue, Colour::Orange, Colour::Slate, Colour::Green, Colour::Blue,
                              Colour::Blue};
    const Badge badges[] = {Badge::None, Badge::Down, Badge::Up, Badge::None, Badge::Plus, Badge::None,
                            Badge::None, Badge::None, Badge::None, Badge::Plus, Badge::None, Badge::None,
                            Badge::Info, Badge::None, Badge::None, Badge::None};
    qreal x = 12;
    const qreal y = (height - 24) / 2.0;
    for (int i = 0; i < 16; ++i) {
        // The separators split the buttons into groups of 4, 5, 4 and 3, and each moves the rest
        // 10 pixels on. The last button starts at 12 + 450 + 30 = 492 and ends at 516, so a
        // narrower strip cuts it off.
        if (i == 4 || i == 9 || i == 13) {
            p.setPen(Pen(QColor(0xa0, 0xa0, 0xa8), 1));
            p.drawLine(QPointF(x + 3, y + 2), QPointF(x + 3, y + 22));
            x += 10;
        }
        p.save();
        p.translate(x, y);
        // Each button is drawn on the 16-unit grid at 24 pixels; y above centres that height in
        // the strip.
        p.scale(24.0 / 16, 24.0 / 16);
        DrawSquareMotif(p, buttons[i], ColourOf(colours[i]));
        DrawBadge(p, badges[i]);
        p.restore();
        x += 30;
    }
}

void DrawAddressField(QPainter& p, int width, int height)
{
    p.setPen(Pen(QColor(0x90, 0x98, 0xa4), 1));
    p.setBrush(kWhite);
    p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 3, 3);
    p.save();
    // There is no scaling here, so the folder comes out at 16 pixels, centred vertically. The
    // table row's colour is not passed in; the field's colours are fixed.
    p.translate(4, (height - 16) / 2.0);
    DrawFolder(p, ColourOf(Colour::Yellow), false);
    p.restore();
    p.setPen(Pen(QColor(0xc8, 0xc8, 0xd0), 1));
    p.drawLine(QPointF(width - 20.5, 3), QPointF(width - 20.5, height - 3));
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // The centre of the drop-down arrow, about midway between the divider at width - 20.5 and the
    // right edge.
    const qreal cx = width - 10.5;
    const qreal cy = height / 2.0;
    Polygon(p, {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2.5}});
}

void DrawLayoutPicture(QPainter& p, int width, int height, Motif motif, const QColor& c)
{
    const qreal midX = width / 2.0;
    const qreal midY = height / 2.0;
    p.setPen(Pen(c, 1.4));
    switch (motif) {
    case Motif::Stretch:
        p.drawLine(QPointF(2.5, 6), QPointF(2.5, height - 6));
        p.drawLine(QPointF(width - 2.5, 6), QPointF(width - 2.5, height - 6));
        p.drawLine(QPointF(5, midY), QPointF(width - 5, midY));
        // Each tip stays 2 pixels away from its bar. The line between the arrows starts at 5,
        // inside the heads, so no gap shows.
        Arrowhead(p, QPointF(4.5, midY), -1, 0, c, 4.5);
        Arrowhead(p, QPointF(width - 4.5, midY), 1, 0, c, 4.5);
        break;
    case Motif::SeparatorBar:
        p.setPen(Pen(c, 1));
        // A dark line with a white one a pixel to its right looks like a groove. At an even width
        // both fall on pixel centres: for 6 they are at 2.5 and 3.5.
        p.drawLine(QPointF(midX - 0.5, 2), QPointF(midX - 0.5, height - 2));
        p.setPen(Pen(kWhite, 1));
        p.drawLine(QPointF(midX + 0.5, 2), QPointF(midX + 0.5, height - 2));
        break;
    default:
        // The default serves Motif::Gap, the one other motif DrawImage sends here: two bars with a
        // dotted line between them.
        p.drawLine(QPointF(6.5, 6), QPointF(6.5, height - 6));
        p.drawLine(QPointF(width - 6.5, 6), QPointF(width - 6.5, height - 6));
        p.setPen(QPen(c, 1.2, Qt::DotLine));
        p.drawLine(QPointF(8, midY), QPointF(width - 8, midY));
        break;
    }
}

}  // namespace

QImage DrawImage(int width, int height, Motif motif, Colour colour, Badge badge)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is drawn over it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = ColourOf(colour);
    switch (motif) {
    case Motif::TriangleLeft:
    case Motif::TriangleRight:
    case Motif::TriangleUp:
    case Motif::TriangleDown: DrawTriangles(p, width, height, motif, c, badge); break;
    case Motif::Splash: DrawSplash(p, width, height, c); break;
    case Motif::Banner: DrawBanner(p, width, height, c); break;
    case Motif::ToolbarStrip: DrawToolbarStrip(p, width, height); break;
    case Motif::AddressField: DrawAddressField(p, width, height); break;
    case Motif::Stretch:
    case Motif::SeparatorBar:
    case Motif::Gap: DrawLayoutPicture(p, width, height, motif, c); break;
    default: {
        // Square icons: the 16-unit grid scaled to the image, centred.
        const qreal scale = std::min(width, height) / 16.0;
        // Centres the square in an image that is wider or higher: 24 by 16 gives scale 1 and a
        // shift of (4, 0). The shift comes before scaling because it is in pixels.
        p.translate((width - 16 * scale) / 2, (height - 16 * scale) / 2);
        p.scale(scale, scale);
        DrawSquareMotif(p, motif, c);
        // Some pairs put the sign inside the motif instead of in the corner: zoom signs in the
        // lens, and a white check or cross on a full-size dot. Other badges, also on these motifs,
        // go through DrawBadge.
        if (motif == Motif::Magnifier && (badge == Badge::Plus || badge == Badge::Minus || badge == Badge::Square))
            DrawLensSign(p, badge);
        else if (motif == Motif::Dot && badge == Badge::Check)
            DrawCheck(p, kWhite);
        else if (motif == Motif::Dot && badge == Badge::Cross)
            DrawCross(p, kWhite);
        else
            DrawBadge(p, badge);
        break;
    }
    }
    // Painting ends before the pixels are read. They are drawn in the premultiplied format, which
    // suits Qt's raster engine, and handed back as plain ARGB32.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace scmimages
