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
