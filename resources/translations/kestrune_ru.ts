<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name></name>
    <message id="The operation was cancelled.">
        <source></source>
        <translation>Операция отменена.</translation>
    </message>
    <message id="The diagnostic log could not be read or written.">
        <source></source>
        <translation>Не удалось прочитать или записать журнал диагностики.</translation>
    </message>
    <message id="System Language">
        <source></source>
        <translation>Язык системы</translation>
    </message>
    <message id="Compact">
        <source></source>
        <translation>Компактный</translation>
    </message>
    <message id="Default">
        <source></source>
        <translation>Стандартный</translation>
    </message>
    <message id="Large">
        <source></source>
        <translation>Крупный</translation>
    </message>
    <message id="System">
        <source></source>
        <translation>Как в системе</translation>
    </message>
    <message id="Light">
        <source></source>
        <translation>Светлое</translation>
    </message>
    <message id="Dark">
        <source></source>
        <translation>Тёмное</translation>
    </message>
    <message id="%1/s">
        <source></source>
        <translation>%1/с</translation>
    </message>
    <message id="%1 min">
        <source></source>
        <translation>%1 мин</translation>
    </message>
    <message id="%1 h %2 min">
        <source></source>
        <translation>%1 ч %2 мин</translation>
    </message>
    <message id="Storage %1">
        <source></source>
        <translation>Хранилище %1</translation>
    </message>
    <message id="Item %1">
        <source></source>
        <translation>Объект %1</translation>
    </message>
    <message id="Could not %1 “%2”: %3">
        <source></source>
        <translation>Не удалось выполнить «%1» для «%2»: %3</translation>
    </message>
</context>
</TS>
