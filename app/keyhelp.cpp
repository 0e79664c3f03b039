#include "app/keyhelp.h"

#include <QCoreApplication>

namespace KeyHelp {

namespace {

constexpr Row kRows[] = {
    {QT_TRANSLATE_NOOP("KeyHelp", "拖动"), QT_TRANSLATE_NOOP("KeyHelp", "随手画")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Shift + 拖动"), QT_TRANSLATE_NOOP("KeyHelp", "画直线")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl + 拖动"), QT_TRANSLATE_NOOP("KeyHelp", "画矩形")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Tab + 拖动，或 Ctrl+Shift + 拖动"), QT_TRANSLATE_NOOP("KeyHelp", "画椭圆")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Alt + 拖动，或 A + 拖动"),
     QT_TRANSLATE_NOOP("KeyHelp", "画箭头，指向拖动的起点（窗口管理器占用 Alt + 拖动时按住 A）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "双击"), QT_TRANSLATE_NOOP("KeyHelp", "打开注释框，回车放下注释")},
    {QT_TRANSLATE_NOOP("KeyHelp", "N"), QT_TRANSLATE_NOOP("KeyHelp", "编号：每次单击放下下一个编号（再按 N：画笔）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "R、G、B、Y、P"), QT_TRANSLATE_NOOP("KeyHelp", "红、绿、蓝、黄、紫色的画笔")},
    {QT_TRANSLATE_NOOP("KeyHelp", "D、L"), QT_TRANSLATE_NOOP("KeyHelp", "黑色、白色的画笔")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Shift + 颜色键"), QT_TRANSLATE_NOOP("KeyHelp", "这种颜色的荧光笔")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl + 滚轮，Ctrl+Up、Ctrl+Down"), QT_TRANSLATE_NOOP("KeyHelp", "笔的粗细，1 到 40 像素")},
    {QT_TRANSLATE_NOOP("KeyHelp", "E"), QT_TRANSLATE_NOOP("KeyHelp", "圆形橡皮擦（再按 E：画笔）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Delete"), QT_TRANSLATE_NOOP("KeyHelp", "擦掉所有笔迹，留下冻结的画面")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+L"), QT_TRANSLATE_NOOP("KeyHelp", "激光笔，笔迹慢慢消失（再按：关）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "S"), QT_TRANSLATE_NOOP("KeyHelp", "聚光灯（再按：关；开着时用滚轮调大小）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "手指（最多十个同时）"),
     QT_TRANSLATE_NOOP("KeyHelp", "各画各的笔迹，每笔单独撤销；双击：注释框；触控时显示调色板")},
    {QT_TRANSLATE_NOOP("KeyHelp", "触控笔"), QT_TRANSLATE_NOOP("KeyHelp", "随手画，轻按细、重按粗；另一端：橡皮擦")},
    {QT_TRANSLATE_NOOP("KeyHelp", "两个手指分开或合拢"),
     QT_TRANSLATE_NOOP("KeyHelp", "以两指中点为中心放大、缩小（什么都不画）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+Alt + 滚轮，+ 或 =，-"), QT_TRANSLATE_NOOP("KeyHelp", "以指针为中心放大、缩小")},
    {QT_TRANSLATE_NOOP("KeyHelp", "0"), QT_TRANSLATE_NOOP("KeyHelp", "恢复原来的大小")},
    {QT_TRANSLATE_NOOP("KeyHelp", "W"), QT_TRANSLATE_NOOP("KeyHelp", "白板（再按 W：冻结的画面）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "K"), QT_TRANSLATE_NOOP("KeyHelp", "黑板（再按 K：冻结的画面）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "PageUp、PageDown"), QT_TRANSLATE_NOOP("KeyHelp", "本课的上一页、下一页")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+P"), QT_TRANSLATE_NOOP("KeyHelp", "列出本课的各页，打开其中一页")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+Shift+S"), QT_TRANSLATE_NOOP("KeyHelp", "把本课存为 PDF")},
    {QT_TRANSLATE_NOOP("KeyHelp", "O"), QT_TRANSLATE_NOOP("KeyHelp", "选项：线的颜色和粗细，注释的颜色、字体和字号")},
    {QT_TRANSLATE_NOOP("KeyHelp", "1 左边的键"), QT_TRANSLATE_NOOP("KeyHelp", "重新截取屏幕，清除画板和注释")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+Z"), QT_TRANSLATE_NOOP("KeyHelp", "撤销上一个图形或注释")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+Y 或 Ctrl+Shift+Z"), QT_TRANSLATE_NOOP("KeyHelp", "恢复 Ctrl+Z 撤销的")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+S"), QT_TRANSLATE_NOOP("KeyHelp", "把画板存为图片，放在图片文件夹里")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Ctrl+C"), QT_TRANSLATE_NOOP("KeyHelp", "把画板复制到剪贴板")},
    {QT_TRANSLATE_NOOP("KeyHelp", "F1 或 ?"), QT_TRANSLATE_NOOP("KeyHelp", "显示这份说明")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Esc"), QT_TRANSLATE_NOOP("KeyHelp", "收起画板（注释留到下次清除）")},
    {QT_TRANSLATE_NOOP("KeyHelp", "Alt+F4 或窗口管理器的关闭"), QT_TRANSLATE_NOOP("KeyHelp", "结束程序，和“退出程序”一样")},
};

// Columns a text takes in a terminal: Chinese characters and full-width
// punctuation take two.
qsizetype columns(const QString &text)
{
    qsizetype n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115f) || (u >= 0x2e80 && u <= 0xa4cf && u != 0x303f)
            || (u >= 0xac00 && u <= 0xd7a3) || (u >= 0xf900 && u <= 0xfaff) || (u >= 0xfe30 && u <= 0xfe4f)
            || (u >= 0xff00 && u <= 0xff60) || (u >= 0xffe0 && u <= 0xffe6);
        n += wide ? 2 : 1;
    }
    return n;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("KeyHelp", text);
}

} // namespace

std::span<const Row> rows()
{
    return kRows;
}

QString keys(const Row &row)
{
    return tr(row.keys);
}

QString does(const Row &row)
{
    return tr(row.does);
}

QString title()
{
    return QCoreApplication::translate("KeyHelp", "画板上的按键和手势");
}

QString closing()
{
    return QCoreApplication::translate("KeyHelp", "按任意键或单击，关闭这份说明");
}

QString usage()
{
    // Keys in a column of their own; a longer one has its words on the
    // next line.
    constexpr qsizetype kColumn = 26;
    QString text = title() + QStringLiteral(":\n");
    for (const Row &row : kRows) {
        const QString k = keys(row);
        text += QStringLiteral("  ") + k;
        if (const qsizetype width = columns(k); width < kColumn)
            text += QString(kColumn - width, QLatin1Char(' '));
        else
            text += QStringLiteral("\n  ") + QString(kColumn, QLatin1Char(' '));
        text += QStringLiteral("  ") + does(row) + QLatin1Char('\n');
    }
    return text;
}

} // namespace KeyHelp
