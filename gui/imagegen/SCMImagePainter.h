// Draws the pictures of the embedded images for the image generator. Each
// picture is a motif (a folder, a page, a branch, ...) in a colour, with an
// optional small badge in its lower right corner (a plus, an arrow, a lock,
// ...), so related commands share a look: "Add File" is the page with a
// plus, "Check Out" the page with an arrow up. Pictures are pure geometry,
// without text, so they come out the same whatever fonts a machine has.
#pragma once

#include <QImage>

namespace scmimages {

// clang-format off
enum class Motif {
    // Square icons, drawn on a 16 x 16 grid scaled to the image.
    Arrow, Bolt, Book, Branch, Bubble, Bug, Cascade, Chart, Check, Clipboard, Clock, Columns,
    Cross, Database, Diff, Disk, Dot, Download, Drive, Envelope, Eraser, Eye, EyeShut, Field,
    Flow, Folder, FolderOpen, Folders, Form, Funnel, Gear, Globe, Group, House, Info, Key, Link,
    List, Logo, Magnifier, Merge, Page, Pencil, Person, PictureOver, PictureSide, PictureTop,
    Plug, Plus, Printer, TwoPages, Redo, Refresh, Scissors, Server, Snowflake, Star, Tag, Thumbs, Tile,
    Tree, Undo, Warning, Minus,
    // Marks of the file-state icons, each in its own corner of 16 x 16.
    MarkLock, MarkLink, MarkCheck, MarkPending,
    // Pictures drawn to the image's own width and height.
    Stretch, SeparatorBar, Gap, ToolbarStrip, Splash, Banner, AddressField,
    TriangleLeft, TriangleRight, TriangleUp, TriangleDown,
};

enum class Colour {
    Black, Blue, Brown, Cyan, Green, Grey, Navy, Orange, Purple, Red, Slate, Teal, Yellow,
};

enum class Badge {
    None, Check, Cross, Diff, Down, Envelope, Exclaim, Eye, Gear, IBeam, Info, List, Lock,
    Magnifier, Minus, Pencil, Plus, Question, Refresh, Right, Snow, Square, Star, Undo, Up,
    // Variants of the triangles: a bar beneath, or two side by side.
    Bar, Twin,
};
// clang-format on

// The picture of one table row, width x height, transparent where nothing
// is drawn.
QImage DrawImage(int width, int height, Motif motif, Colour colour, Badge badge);

}  // namespace scmimages
