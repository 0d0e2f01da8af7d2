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
    <message id="Remove %Ln macOS metadata files?" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Remove %Ln macOS metadata file?</numerusform>
            <numerusform>Remove %Ln macOS metadata files?</numerusform>
        </translation>
    </message>
    <message id="Remove %Ln files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Remove %Ln file</numerusform>
            <numerusform>Remove %Ln files</numerusform>
        </translation>
    </message>
    <message id="Removed %Ln macOS metadata files." numerus="yes">
        <source></source>
        <translation>
            <numerusform>Removed %Ln macOS metadata file.</numerusform>
            <numerusform>Removed %Ln macOS metadata files.</numerusform>
        </translation>
    </message>
    <message id="%Ln files have the same name and byte size as “%1”." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln file has the same name and byte size as “%1”.</numerusform>
            <numerusform>%Ln files have the same name and byte size as “%1”.</numerusform>
        </translation>
    </message>
    <message id="%1 contains %Ln candidates of the same type." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%1 contains %Ln candidate of the same type.</numerusform>
            <numerusform>%1 contains %Ln candidates of the same type.</numerusform>
        </translation>
    </message>
    <message id="Kestrune classified %Ln package(s) in %1 as unknown." numerus="yes">
        <source></source>
        <translation>
            <numerusform>Kestrune classified %Ln package in %1 as unknown.</numerusform>
            <numerusform>Kestrune classified %Ln packages in %1 as unknown.</numerusform>
        </translation>
    </message>
    <message id="Kestrune found %Ln related package groups." numerus="yes">
        <source></source>
        <translation>
            <numerusform>Kestrune found %Ln related package group.</numerusform>
            <numerusform>Kestrune found %Ln related package groups.</numerusform>
        </translation>
    </message>
    <message id="%Ln selected" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln selected</numerusform>
            <numerusform>%Ln selected</numerusform>
        </translation>
    </message>
    <message id="%Ln files uploaded to the device" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln file uploaded to the device</numerusform>
            <numerusform>%Ln files uploaded to the device</numerusform>
        </translation>
    </message>
    <message id="%Ln folders uploaded to the device" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln folder uploaded to the device</numerusform>
            <numerusform>%Ln folders uploaded to the device</numerusform>
        </translation>
    </message>
    <message id="%Ln folders" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln folder</numerusform>
            <numerusform>%Ln folders</numerusform>
        </translation>
    </message>
    <message id="%Ln files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln file</numerusform>
            <numerusform>%Ln files</numerusform>
        </translation>
    </message>
</context>
</TS>
