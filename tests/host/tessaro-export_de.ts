<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>tessaro-export</name>
    <message>
        <source>Input Error</source>
        <translation>Eingabefehler</translation>
    </message>
    <message>
        <source>“%1” was left out: there is no such file.</source>
        <translation>„%1“ wurde weggelassen: Diese Datei gibt es nicht.</translation>
    </message>
</context>
</TS>
