<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Arrow</name>
    <message>
        <source>线的长度应大于箭头长度！</source>
        <translation>The line must be longer than the arrowhead!</translation>
    </message>
</context>
<context>
    <name>Form1</name>
    <message>
        <source>无法截取屏幕画面，画板上显示的不是当前屏幕。
The screen could not be captured.</source>
        <translation>The screen could not be captured.
The board does not show what is on the screen now.</translation>
    </message>
    <message>
        <source>未能保留此页，它留在内存中 Page not kept on disk, held in memory: %1</source>
        <translation>Page not kept on disk, held in memory: %1</translation>
    </message>
    <message>
        <source>今天还没有保留的页面 No pages kept today</source>
        <translation>No pages kept today</translation>
    </message>
    <message>
        <source>这是第一页 This is the first page</source>
        <translation>This is the first page</translation>
    </message>
    <message>
        <source>这是最后一页 This is the last page</source>
        <translation>This is the last page</translation>
    </message>
    <message>
        <source>无法读取第 %1 页 Page %1 cannot be read</source>
        <translation>Page %1 cannot be read</translation>
    </message>
    <message>
        <source>第 %1 页，共 %2 页 Page %1 of %2</source>
        <translation>Page %1 of %2</translation>
    </message>
    <message>
        <source>第 %1 页 Page %1</source>
        <translation>Page %1</translation>
    </message>
    <message>
        <source>正在导出课堂… Exporting the lesson…</source>
        <translation>Exporting the lesson…</translation>
    </message>
    <message>
        <source>正在导出第 %1/%2 页 Exporting page %1 of %2</source>
        <translation>Exporting page %1 of %2</translation>
    </message>
    <message>
        <source>已导出 Exported: %1</source>
        <translation>Exported: %1</translation>
    </message>
    <message>
        <source>未能导出 Not exported: %1 (%2)</source>
        <translation>Not exported: %1 (%2)</translation>
    </message>
    <message>
        <source>已保存 Saved: %1</source>
        <translation>Saved: %1</translation>
    </message>
    <message>
        <source>未能保存 Not saved: %1 (%2)</source>
        <translation>Not saved: %1 (%2)</translation>
    </message>
    <message>
        <source>已复制 Copied to the clipboard</source>
        <translation>Copied to the clipboard</translation>
    </message>
</context>
<context>
    <name>KeyHelp</name>
    <message>
        <source>拖动</source>
        <translation>drag</translation>
    </message>
    <message>
        <source>随手画</source>
        <translation>draws freehand</translation>
    </message>
    <message>
        <source>Shift + 拖动</source>
        <translation>Shift + drag</translation>
    </message>
    <message>
        <source>画直线</source>
        <translation>draws a straight line</translation>
    </message>
    <message>
        <source>Ctrl + 拖动</source>
        <translation>Ctrl + drag</translation>
    </message>
    <message>
        <source>画矩形</source>
        <translation>draws a rectangle</translation>
    </message>
    <message>
        <source>Tab + 拖动，或 Ctrl+Shift + 拖动</source>
        <translation>Tab + drag, or Ctrl+Shift + drag</translation>
    </message>
    <message>
        <source>画椭圆</source>
        <translation>draws an ellipse</translation>
    </message>
    <message>
        <source>Alt + 拖动，或 A + 拖动</source>
        <translation>Alt + drag, or A + drag</translation>
    </message>
    <message>
        <source>画箭头，指向拖动的起点（窗口管理器占用 Alt + 拖动时按住 A）</source>
        <translation>draws an arrow pointing at where the drag began (hold A where the window manager takes Alt + drag)</translation>
    </message>
    <message>
        <source>双击</source>
        <translation>double-click</translation>
    </message>
    <message>
        <source>打开注释框，回车放下注释</source>
        <translation>opens a note editor; Enter places the note</translation>
    </message>
    <message>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <source>编号：每次单击放下下一个编号（再按 N：画笔）</source>
        <translation>numbered steps: each click places the next number (N again: the pen)</translation>
    </message>
    <message>
        <source>R、G、B、Y、P</source>
        <translation>R, G, B, Y, P</translation>
    </message>
    <message>
        <source>红、绿、蓝、黄、紫色的画笔</source>
        <translation>red, green, blue, yellow or purple ink</translation>
    </message>
    <message>
        <source>D、L</source>
        <translation>D, L</translation>
    </message>
    <message>
        <source>黑色、白色的画笔</source>
        <translation>black or white ink</translation>
    </message>
    <message>
        <source>Shift + 颜色键</source>
        <translation>Shift + a colour key</translation>
    </message>
    <message>
        <source>这种颜色的荧光笔</source>
        <translation>the highlighter in that colour</translation>
    </message>
    <message>
        <source>Ctrl + 滚轮，Ctrl+Up、Ctrl+Down</source>
        <translation>Ctrl+wheel, Ctrl+Up, Ctrl+Down</translation>
    </message>
    <message>
        <source>笔的粗细，1 到 40 像素</source>
        <translation>the pen&apos;s width, 1 to 40 pixels</translation>
    </message>
    <message>
        <source>E</source>
        <translation>E</translation>
    </message>
    <message>
        <source>圆形橡皮擦（再按 E：画笔）</source>
        <translation>the round eraser (E again: the pen)</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>擦掉所有笔迹，留下冻结的画面</source>
        <translation>erases all ink, keeps the frozen screen</translation>
    </message>
    <message>
        <source>Ctrl+L</source>
        <translation>Ctrl+L</translation>
    </message>
    <message>
        <source>激光笔，笔迹慢慢消失（再按：关）</source>
        <translation>the laser pointer, whose ink fades (again: off)</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>聚光灯（再按：关；开着时用滚轮调大小）</source>
        <translation>the spotlight (again: off; the wheel sets its size)</translation>
    </message>
    <message>
        <source>手指（最多十个同时）</source>
        <translation>a finger, up to ten at once</translation>
    </message>
    <message>
        <source>各画各的笔迹，每笔单独撤销；双击：注释框；触控时显示调色板</source>
        <translation>each draws its own freehand stroke, each taken back on its own; a double tap opens a note editor; touch brings up the palette</translation>
    </message>
    <message>
        <source>触控笔</source>
        <translation>a stylus</translation>
    </message>
    <message>
        <source>随手画，轻按细、重按粗；另一端：橡皮擦</source>
        <translation>draws freehand, thinner pressed lightly; its other end erases</translation>
    </message>
    <message>
        <source>两个手指分开或合拢</source>
        <translation>two fingers apart or together</translation>
    </message>
    <message>
        <source>以两指中点为中心放大、缩小（什么都不画）</source>
        <translation>zooms in or out round the fingers' midpoint, up to 32x; nothing is drawn</translation>
    </message>
    <message>
        <source>Ctrl+Alt + 滚轮，+ 或 =，-</source>
        <translation>Ctrl+Alt+wheel, + or =, -</translation>
    </message>
    <message>
        <source>以指针为中心放大、缩小</source>
        <translation>zooms in and out around the pointer</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>恢复原来的大小</source>
        <translation>back to the normal size</translation>
    </message>
    <message>
        <source>W</source>
        <translation>W</translation>
    </message>
    <message>
        <source>白板（再按 W：冻结的画面）</source>
        <translation>a white board (W again: the frozen screen)</translation>
    </message>
    <message>
        <source>K</source>
        <translation>K</translation>
    </message>
    <message>
        <source>黑板（再按 K：冻结的画面）</source>
        <translation>a black board (K again: the frozen screen)</translation>
    </message>
    <message>
        <source>PageUp、PageDown</source>
        <translation>PageUp, PageDown</translation>
    </message>
    <message>
        <source>本课的上一页、下一页</source>
        <translation>the lesson&apos;s previous or next page</translation>
    </message>
    <message>
        <source>Ctrl+P</source>
        <translation>Ctrl+P</translation>
    </message>
    <message>
        <source>列出本课的各页，打开其中一页</source>
        <translation>lists the lesson&apos;s pages and opens one</translation>
    </message>
    <message>
        <source>Ctrl+Shift+S</source>
        <translation>Ctrl+Shift+S</translation>
    </message>
    <message>
        <source>把本课存为 PDF</source>
        <translation>keeps the lesson as a PDF</translation>
    </message>
    <message>
        <source>O</source>
        <translation>O</translation>
    </message>
    <message>
        <source>选项：线的颜色和粗细，注释的颜色、字体和字号</source>
        <translation>options: line colour and width, note colour, face and size</translation>
    </message>
    <message>
        <source>1 左边的键</source>
        <translation>the key left of 1</translation>
    </message>
    <message>
        <source>重新截取屏幕，清除画板和注释</source>
        <translation>clears the board with a fresh copy of the screen, removes the notes</translation>
    </message>
    <message>
        <source>Ctrl+Z</source>
        <translation>Ctrl+Z</translation>
    </message>
    <message>
        <source>撤销上一个图形或注释</source>
        <translation>takes back the last figure or note</translation>
    </message>
    <message>
        <source>Ctrl+Y 或 Ctrl+Shift+Z</source>
        <translation>Ctrl+Y or Ctrl+Shift+Z</translation>
    </message>
    <message>
        <source>恢复 Ctrl+Z 撤销的</source>
        <translation>brings back what Ctrl+Z took</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>把画板存为图片，放在图片文件夹里</source>
        <translation>keeps the board as a picture in your pictures folder</translation>
    </message>
    <message>
        <source>Ctrl+C</source>
        <translation>Ctrl+C</translation>
    </message>
    <message>
        <source>把画板复制到剪贴板</source>
        <translation>puts the board&apos;s picture on the clipboard</translation>
    </message>
    <message>
        <source>F1 或 ?</source>
        <translation>F1 or ?</translation>
    </message>
    <message>
        <source>显示这份说明</source>
        <translation>shows this help</translation>
    </message>
    <message>
        <source>Esc</source>
        <translation>Esc</translation>
    </message>
    <message>
        <source>收起画板（注释留到下次清除）</source>
        <translation>puts the board away (notes stay until the next clear)</translation>
    </message>
    <message>
        <source>Alt+F4 或窗口管理器的关闭</source>
        <translation>Alt+F4 or the window manager&apos;s close</translation>
    </message>
    <message>
        <source>结束程序，和“退出程序”一样</source>
        <translation>ends the program, as Quit in the options does</translation>
    </message>
    <message>
        <source>画板上的按键和手势</source>
        <translation>Keys and gestures on the board</translation>
    </message>
    <message>
        <source>按任意键或单击，关闭这份说明</source>
        <translation>Any key or click closes this help</translation>
    </message>
</context>
<context>
    <name>Palette</name>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>收起</source>
        <translation>Put away</translation>
    </message>
    <message>
        <source>粗细 %1</source>
        <translation>Width %1</translation>
    </message>
    <message>
        <source>荧光笔</source>
        <translation>Highlighter</translation>
    </message>
    <message>
        <source>橡皮</source>
        <translation>Eraser</translation>
    </message>
    <message>
        <source>编号</source>
        <translation>Steps</translation>
    </message>
    <message>
        <source>白板</source>
        <translation>White board</translation>
    </message>
    <message>
        <source>黑板</source>
        <translation>Black board</translation>
    </message>
    <message>
        <source>上一页</source>
        <translation>Previous page</translation>
    </message>
    <message>
        <source>下一页</source>
        <translation>Next page</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>原大</source>
        <translation>Actual size</translation>
    </message>
</context>
<context>
    <name>PortalCapture</name>
    <message>
        <source>请在 GNOME 显示的问题中允许 Vellicor 截取屏幕。
Allow Vellicor to take screenshots in the question GNOME shows</source>
        <translation>Allow Vellicor to take screenshots in the question GNOME shows</translation>
    </message>
</context>
<context>
    <name>Tray</name>
    <message>
        <source>冻结屏幕</source>
        <translation>Freeze the screen</translation>
    </message>
    <message>
        <source>显示使用说明</source>
        <translation>Show the card</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>formoptions</name>
    <message>
        <source>红色</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>绿色</source>
        <translation>Green</translation>
    </message>
    <message>
        <source>蓝色</source>
        <translation>Blue</translation>
    </message>
    <message>
        <source>2磅</source>
        <translation>2 pt</translation>
    </message>
    <message>
        <source>4磅</source>
        <translation>4 pt</translation>
    </message>
    <message>
        <source>6磅</source>
        <translation>6 pt</translation>
    </message>
    <message>
        <source>黑色</source>
        <translation>Black</translation>
    </message>
    <message>
        <source>黄色</source>
        <translation>Yellow</translation>
    </message>
    <message>
        <source>紫色</source>
        <translation>Purple</translation>
    </message>
    <message>
        <source>白色</source>
        <translation>White</translation>
    </message>
    <message>
        <source>%1磅</source>
        <translation>%1 pt</translation>
    </message>
    <message>
        <source>宋体</source>
        <translation>宋体</translation>
    </message>
    <message>
        <source>黑体</source>
        <translation>黑体</translation>
    </message>
    <message>
        <source>楷体</source>
        <translation>楷体</translation>
    </message>
    <message>
        <source>仿宋</source>
        <translation>仿宋</translation>
    </message>
    <message>
        <source>大号</source>
        <translation>L</translation>
    </message>
    <message>
        <source>中号</source>
        <translation>M</translation>
    </message>
    <message>
        <source>小号</source>
        <translation>S</translation>
    </message>
    <message>
        <source>选项   Tavrin制作</source>
        <translation>Options   made by Tavrin</translation>
    </message>
    <message>
        <source>字体</source>
        <translation>Font</translation>
    </message>
    <message>
        <source>字号</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>线条颜色：</source>
        <translation>Line colour:</translation>
    </message>
    <message>
        <source>线宽：</source>
        <translation>Line width:</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>字体颜色：</source>
        <translation>Text colour:</translation>
    </message>
    <message>
        <source>选择即时生效。
按 O 键可再次打开本窗口。</source>
        <translation>Choices take effect at once.
Press O to open this window again.</translation>
    </message>
</context>
</TS>
