<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name></name>
    <message id="%n files · %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n file · %1</numerusform>
            <numerusform>%n files · %1</numerusform>
        </translation>
    </message>
    <message id="%n bytes" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n byte</numerusform>
            <numerusform>%n bytes</numerusform>
        </translation>
    </message>
    <message id="%Ln new captures imported" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln new capture imported</numerusform>
            <numerusform>%Ln new captures imported</numerusform>
        </translation>
    </message>
    <message id="Import %Ln Files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Import %Ln File</numerusform>
            <numerusform>Import %Ln Files</numerusform>
        </translation>
    </message>
    <message id="%Ln bytes" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln byte</numerusform>
            <numerusform>%Ln bytes</numerusform>
        </translation>
    </message>
    <message id="%Ln items" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln item</numerusform>
            <numerusform>%Ln items</numerusform>
        </translation>
    </message>
    <message id="%Ln selected · %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln selected · %1</numerusform>
            <numerusform>%Ln selected · %1</numerusform>
        </translation>
    </message>
    <message id="%n games" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n game</numerusform>
            <numerusform>%n games</numerusform>
        </translation>
    </message>
    <message id="%n launches" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n launch</numerusform>
            <numerusform>%n launches</numerusform>
        </translation>
    </message>
    <message id="Delete %Ln items?" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Delete %Ln item?</numerusform>
            <numerusform>Delete %Ln items?</numerusform>
        </translation>
    </message>
    <message id="%Ln completed, %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln completed, %1</numerusform>
            <numerusform>%Ln completed, %1</numerusform>
        </translation>
    </message>
    <message id="%Ln need attention" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln needs attention</numerusform>
            <numerusform>%Ln need attention</numerusform>
        </translation>
    </message>
    <message id="Package %1 · %n files · %2" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Package %1 · %n file · %2</numerusform>
            <numerusform>Package %1 · %n files · %2</numerusform>
        </translation>
    </message>
    <message id="%Ln files transferred" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln file transferred</numerusform>
            <numerusform>%Ln files transferred</numerusform>
        </translation>
    </message>
    <message id="%1 profile · %Ln storages" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%1 profile · %Ln storage</numerusform>
            <numerusform>%1 profile · %Ln storages</numerusform>
        </translation>
    </message>
    <message id="%Ln percent" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln percent</numerusform>
            <numerusform>%Ln percent</numerusform>
        </translation>
    </message>
</context>
</TS>
