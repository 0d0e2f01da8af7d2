<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name></name>
    <message id="The operation was cancelled.">
        <source></source>
        <translation>A operação foi cancelada.</translation>
    </message>
    <message id="The diagnostic log could not be read or written.">
        <source></source>
        <translation>Não foi possível ler ou gravar o registro de diagnóstico.</translation>
    </message>
    <message id="System Language">
        <source></source>
        <translation>Idioma do Sistema</translation>
    </message>
    <message id="Compact">
        <source></source>
        <translation>Compacto</translation>
    </message>
    <message id="Default">
        <source></source>
        <translation>Padrão</translation>
    </message>
    <message id="Large">
        <source></source>
        <translation>Grande</translation>
    </message>
    <message id="System">
        <source></source>
        <translation>Sistema</translation>
    </message>
    <message id="Light">
        <source></source>
        <translation>Claro</translation>
    </message>
    <message id="Dark">
        <source></source>
        <translation>Escuro</translation>
    </message>
    <message id="%1/s">
        <source></source>
        <translation>%1/s</translation>
    </message>
    <message id="%1 min">
        <source></source>
        <translation>%1 min</translation>
    </message>
    <message id="%1 h %2 min">
        <source></source>
        <translation>%1 h %2 min</translation>
    </message>
    <message id="Storage %1">
        <source></source>
        <translation>Armazenamento %1</translation>
    </message>
    <message id="Item %1">
        <source></source>
        <translation>Item %1</translation>
    </message>
    <message id="Could not %1 “%2”: %3">
        <source></source>
        <translation>Não foi possível %1 “%2”: %3</translation>
    </message>
</context>
</TS>
