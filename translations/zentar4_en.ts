<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AboutDialog</name>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;img src=&quot;:/kordis-logo.png&quot;/&gt;&lt;br/&gt;ООО Кордис&lt;br/&gt;&lt;a href=&quot;https://kordis.example&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;https://kordis.example&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;Программа управления многоканальным демодулятором ЗЕНТАР-4&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;img src=&quot;:/kordis-logo.png&quot;/&gt;&lt;br/&gt;Kordis Ltd&lt;br/&gt;&lt;a href=&quot;https://kordis.example&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;https://kordis.example&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;Control program of the ZENTAR-4 multichannel demodulator&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Версия программы:</source>
        <translation>Program version:</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>%1 (от %2)</source>
        <translation>%1 (from %2)</translation>
    </message>
    <message>
        <source>Устройство:</source>
        <translation>Device:</translation>
    </message>
    <message>
        <source>%1 на порту %2</source>
        <translation>%1 on port %2</translation>
    </message>
</context>
<context>
    <name>AlarmList</name>
    <message>
        <source>Квитировать</source>
        <translation>Acknowledge</translation>
    </message>
    <message>
        <source>Тревоги</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>Модуль</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>Канал</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>С</source>
        <translation>Since</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Комментарий (необязательно)</source>
        <translation>Comment (optional)</translation>
    </message>
    <message>
        <source>Отметить выбранные тревоги как увиденные; тревога остаётся, пока не пропадёт её причина</source>
        <translation>Mark the selected alarms as seen; an alarm stays until its cause is gone</translation>
    </message>
    <message>
        <source>Устройство</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Нет связи с устройством</source>
        <translation>No connection to the device</translation>
    </message>
    <message>
        <source>Ошибка модуля %1</source>
        <translation>Module %1 fault</translation>
    </message>
    <message>
        <source>Ошибка модуля %1 (%2)</source>
        <translation>Module %1 fault (%2)</translation>
    </message>
    <message>
        <source>активна</source>
        <translation>active</translation>
    </message>
    <message>
        <source>снята</source>
        <translation>cleared</translation>
    </message>
    <message>
        <source>квитирована</source>
        <translation>acknowledged</translation>
    </message>
    <message>
        <source>не квитирована</source>
        <translation>not acknowledged</translation>
    </message>
    <message>
        <source>Квитирована %1</source>
        <translation>Acknowledged %1</translation>
    </message>
</context>
<context>
    <name>ComPortManagerImplementation</name>
    <message>
        <source>Порт %1 занят другой программой (процесс %2, файл блокировки %3).</source>
        <translation>Port %1 is held by another program (process %2, lock file %3).</translation>
    </message>
    <message>
        <source>Порт %1 не найден.</source>
        <translation>Port %1 was not found.</translation>
    </message>
    <message>
        <source>%1 не является последовательным портом (%2).</source>
        <translation>%1 is not a serial port (%2).</translation>
    </message>
    <message>
        <source>Не удалось открыть порт %1: %2.</source>
        <translation>Could not open port %1: %2.</translation>
    </message>
    <message>
        <source>Узел %1 не найден (%2).</source>
        <translation>Host %1 was not found (%2).</translation>
    </message>
    <message>
        <source>Нет прав на доступ к порту %1 (%2). Пользователь должен входить в группу dialout.</source>
        <translation>No permission to use port %1 (%2). The user must be a member of the dialout group.</translation>
    </message>
    <message>
        <source>Неверный адрес порта %1. Сетевой порт записывается как socket://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ.</source>
        <translation>Invalid port address %1. A network port is written as socket://HOST:PORT or rfc2217://HOST:PORT.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Подключиться к порту &lt;порт&gt; сразу после запуска, вместо порта из настроек.</source>
        <translation>Connect to &lt;port&gt; right after start, instead of the port in the settings.</translation>
    </message>
    <message>
        <source>порт</source>
        <translation>port</translation>
    </message>
    <message>
        <source>Хранить настройки в файле &lt;файл&gt;.</source>
        <translation>Keep the settings in &lt;file&gt;.</translation>
    </message>
    <message>
        <source>файл</source>
        <translation>file</translation>
    </message>
    <message>
        <source>Хранить настройки в папке настроек пользователя (%1), даже если в текущей папке есть settings.ini. Так запускает программу пункт меню.</source>
        <translation>Keep the settings in the user&apos;s configuration folder (%1), even when the current folder has a settings.ini. The menu entry starts the program this way.</translation>
    </message>
    <message>
        <source>Язык окна: ru (русский) или en (английский). По умолчанию — язык системы.</source>
        <translation>Window language: ru (Russian) or en (English). The system language by default.</translation>
    </message>
    <message>
        <source>Программа управления многоканальным демодулятором ЗЕНТАР-4.</source>
        <translation>Control program of the ZENTAR-4 multichannel demodulator.</translation>
    </message>
    <message>
        <source>Лишний аргумент «%1».</source>
        <translation>Unexpected argument &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Параметры --settings и --user-settings исключают друг друга.</source>
        <translation>The options --settings and --user-settings exclude each other.</translation>
    </message>
    <message>
        <source>Неизвестный язык «%1»: укажите ru или en.</source>
        <translation>Unknown language &quot;%1&quot;: give ru or en.</translation>
    </message>
    <message>
        <source>Список параметров: %1 --help</source>
        <translation>List of options: %1 --help</translation>
    </message>
    <message>
        <source>Файл настроек: %1</source>
        <translation>Settings file: %1</translation>
    </message>
</context>
<context>
    <name>CompareDialog</name>
    <message>
        <source>%1 → %2</source>
        <translation>%1 → %2</translation>
    </message>
    <message>
        <source>Сравнение с файлом</source>
        <translation>Compare with a file</translation>
    </message>
    <message>
        <source>Конфигурация в файле «%1» совпадает с конфигурацией в редакторе.</source>
        <translation>The configuration in the file “%1” is the same as in the editor.</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Файл «%1» отличается от редактора в строках ниже: значение в редакторе → значение в файле. Отмеченные строки будут взяты из файла в редактор; в устройство ничего не записывается.</source>
        <translation>The file “%1” differs from the editor in the rows below: value in the editor → value in the file. The rows ticked are taken from the file into the editor; nothing is written to the device.</translation>
    </message>
    <message>
        <source>Модуль</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>Частота</source>
        <translation>Frequency</translation>
    </message>
    <message>
        <source>Диагностика</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <source>Взять отмеченные</source>
        <translation>Take ticked rows</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Модуль %1</source>
        <translation>Module %1</translation>
    </message>
    <message>
        <source>Контрольный модуль</source>
        <translation>Control module</translation>
    </message>
</context>
<context>
    <name>Components</name>
    <message>
        <source>порт занят процессом %1</source>
        <translation>the port is held by process %1</translation>
    </message>
    <message>
        <source>его пока нет в системе</source>
        <translation>the system does not have it yet</translation>
    </message>
</context>
<context>
    <name>ConfigChanges</name>
    <message>
        <source>%1 МГц (%2)</source>
        <translation>%1 MHz (%2)</translation>
    </message>
    <message>
        <source>вкл</source>
        <translation>on</translation>
    </message>
    <message>
        <source>выкл</source>
        <translation>off</translation>
    </message>
    <message>
        <source>Модуль %1: частота %2 → %3</source>
        <translation>Module %1: frequency %2 → %3</translation>
    </message>
    <message>
        <source>Модуль %1: диагностика %2 → %3</source>
        <translation>Module %1: diagnostics %2 → %3</translation>
    </message>
    <message>
        <source>Контрольный модуль: %1 → %2</source>
        <translation>Control module: %1 → %2</translation>
    </message>
    <message>
        <source>Конфигурация устройства изменилась: %1</source>
        <translation>Configuration of the device changed: %1</translation>
    </message>
</context>
<context>
    <name>EventLogFile</name>
    <message>
        <source>Журнал событий %1 удалён вместе с папкой, и новый не создать: %2. События не записываются.</source>
        <translation>The event log %1 was deleted with its folder, and a new one cannot be made: %2. Events are not written.</translation>
    </message>
    <message>
        <source>Журнал событий %1 был удалён; начат новый файл.</source>
        <translation>The event log %1 was deleted; a new file is begun.</translation>
    </message>
    <message>
        <source>Событий не записано, пока журнал был недоступен: %1</source>
        <translation>Events not written while the log was unavailable: %1</translation>
    </message>
    <message>
        <source>Журнал событий %1 не пишется: %2</source>
        <translation>The event log %1 cannot be written: %2</translation>
    </message>
    <message>
        <source>Журнал событий %1 заполнен, а сохранить его под другим именем нельзя: %2. События не записываются.</source>
        <translation>The event log %1 is full and cannot be kept under another name: %2. Events are not written.</translation>
    </message>
</context>
<context>
    <name>Frequency</name>
    <message>
        <source>Частота %1 МГц вне диапазона поля (%2–%3 МГц)</source>
        <translation>Frequency %1 MHz is outside the field&apos;s range (%2–%3 MHz)</translation>
    </message>
</context>
<context>
    <name>HistoryStore</name>
    <message>
        <source>нет драйвера SQLite для Qt</source>
        <translation>no SQLite driver for Qt</translation>
    </message>
    <message>
        <source>журнал WAL недоступен</source>
        <translation>the WAL journal is unavailable</translation>
    </message>
    <message>
        <source>История не ведётся: не удаётся записать базу %1 (%2)</source>
        <translation>No history is kept: cannot write the database %1 (%2)</translation>
    </message>
    <message>
        <source>История не ведётся: не удаётся открыть базу %1 (%2)</source>
        <translation>No history is kept: cannot open the database %1 (%2)</translation>
    </message>
    <message>
        <source>История не ведётся: база %1 записана более новой версией программы (%2)</source>
        <translation>No history is kept: the database %1 was written by a newer version of the program (%2)</translation>
    </message>
    <message>
        <source>файл базы удалён или заменён</source>
        <translation>the database file was deleted or replaced</translation>
    </message>
    <message>
        <source>История не записывается с %1: база %2 занята другой программой (%3); изменения ждут в очереди (не больше %4) и будут записаны, когда база освободится</source>
        <translation>History not written since %1: the database %2 is held by another program (%3); changes wait in a queue (at most %4) and will be written once the database is free</translation>
    </message>
    <message>
        <source>История снова записывается в %1 (база была занята с %2)</source>
        <translation>History is written to %1 again (the database was held since %2)</translation>
    </message>
    <message>
        <source>изменения уровней с %1 по %2 не записаны: очередь была полна</source>
        <translation>level changes from %1 to %2 were not written: the queue was full</translation>
    </message>
</context>
<context>
    <name>Led</name>
    <message>
        <source>(Этот модуль выбран как новый контрольный)</source>
        <translation>(This module is chosen as the new control module)</translation>
    </message>
    <message>
        <source>(Щелкните для переключения контрольного модуля)</source>
        <translation>(Click to make this the control module)</translation>
    </message>
    <message>
        <source>Модуль %1 (Подключен, контрольный)</source>
        <translation>Module %1 (Connected, control)</translation>
    </message>
    <message>
        <source>Модуль %1 (Подключен)</source>
        <translation>Module %1 (Connected)</translation>
    </message>
    <message>
        <source>Частота: %1 (%2 МГц)</source>
        <translation>Frequency: %1 (%2 MHz)</translation>
    </message>
    <message>
        <source>Диагностика: Выкл</source>
        <translation>Diagnostics: Off</translation>
    </message>
    <message>
        <source>Диагностика: Вкл (Ошибка)</source>
        <translation>Diagnostics: On (Error)</translation>
    </message>
    <message>
        <source>Диагностика: Вкл (Норма)</source>
        <translation>Diagnostics: On (Normal)</translation>
    </message>
</context>
<context>
    <name>LineView</name>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Выделить всё</source>
        <translation>Select All</translation>
    </message>
</context>
<context>
    <name>LinkStatus</name>
    <message>
        <source>%1 с</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 мин %2 с</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>Порт не выбран</source>
        <translation>No port chosen</translation>
    </message>
    <message>
        <source>Порт %1 закрыт</source>
        <translation>Port %1 closed</translation>
    </message>
    <message>
        <source>Открытие порта %1…</source>
        <translation>Opening port %1…</translation>
    </message>
    <message>
        <source>Порт не открыт: %1</source>
        <translation>Port not open: %1</translation>
    </message>
    <message>
        <source>Порт %1 открыт, запрос идентификатора устройства…</source>
        <translation>Port %1 open, asking the device for its identifier…</translation>
    </message>
    <message>
        <source>Порт %1 открыт, устройство не отвечает на запрос идентификатора %2</source>
        <translation>Port %1 open, no answer to the identifier request for %2</translation>
    </message>
    <message>
        <source>Устройство %1 на порту %2, опрос уровней</source>
        <translation>Device %1 on port %2, polling levels</translation>
    </message>
    <message>
        <source>Устройство %1 на порту %2 перестало отвечать (%3), повторная идентификация…</source>
        <translation>Device %1 on port %2 stopped answering (%3), identifying again…</translation>
    </message>
    <message>
        <source>Порт %1 пропал (отключён кабель?), ожидание его возвращения: %2</source>
        <translation>Port %1 vanished (cable unplugged?), waiting for it to return: %2</translation>
    </message>
    <message>
        <source>Кадров отправлено: %1, принято: %2, ошибок: %3, тайм-аутов: %4</source>
        <translation>Frames sent: %1, received: %2, errors: %3, time-outs: %4</translation>
    </message>
    <message>
        <source>Порт %1 вернулся и снова открыт</source>
        <translation>Port %1 returned and is open again</translation>
    </message>
    <message>
        <source>Порт %1 открыт</source>
        <translation>Port %1 opened</translation>
    </message>
    <message>
        <source>Устройство %1 опознано на порту %2</source>
        <translation>Device %1 identified on port %2</translation>
    </message>
    <message>
        <source>Порт %1 пропал</source>
        <translation>Port %1 vanished</translation>
    </message>
    <message>
        <source>Устройство %1 на порту %2 перестало отвечать</source>
        <translation>Device %1 on port %2 stopped answering</translation>
    </message>
    <message>
        <source>Устройство %1 на порту %2 перестало отвечать: ответы искажены</source>
        <translation>Device %1 on port %2 stopped answering: the answers are garbled</translation>
    </message>
    <message>
        <source>На порту %1 снят сигнал DSR: устройство выключено или не подключено</source>
        <translation>DSR dropped on port %1: the device is off or not connected</translation>
    </message>
    <message>
        <source>Сервер %1 отказал в соединении</source>
        <translation>Server %1 refused the connection</translation>
    </message>
    <message>
        <source>Сервер %1 закрыл соединение</source>
        <translation>Server %1 closed the connection</translation>
    </message>
    <message>
        <source>Сервер %1 не отвечает на соединение</source>
        <translation>Server %1 does not answer the connection request</translation>
    </message>
    <message>
        <source>устройство не ответило</source>
        <translation>the device did not answer</translation>
    </message>
    <message>
        <source>ответ искажён</source>
        <translation>the answer was garbled</translation>
    </message>
    <message>
        <source>устройство отвергло запись</source>
        <translation>the device rejected the write</translation>
    </message>
    <message>
        <source>порт пропал</source>
        <translation>the port vanished</translation>
    </message>
    <message>
        <source>сервер отказал в соединении</source>
        <translation>the server refused the connection</translation>
    </message>
    <message>
        <source>сервер закрыл соединение</source>
        <translation>the server closed the connection</translation>
    </message>
    <message>
        <source>сервер не отвечает на соединение</source>
        <translation>the server does not answer the connection request</translation>
    </message>
    <message>
        <source>сигнал DSR снят</source>
        <translation>DSR dropped</translation>
    </message>
    <message>
        <source>порт закрыт</source>
        <translation>the port was closed</translation>
    </message>
    <message>
        <source>Порт %1 открыт, но сигнал DSR снят: устройство выключено или не подключено (%2)</source>
        <translation>Port %1 open, but DSR is off: the device is off or not connected (%2)</translation>
    </message>
    <message>
        <source>Устройство %1 на порту %2: сигнал DSR снят (%3), ожидание…</source>
        <translation>Device %1 on port %2: DSR dropped (%3), waiting…</translation>
    </message>
    <message>
        <source>Устройство %1 на порту %2 отвечает с искажениями (%3), повторная идентификация…</source>
        <translation>Device %1 on port %2 answers garbled (%3), identifying again…</translation>
    </message>
    <message>
        <source>Сервер %1 отказал в соединении, новые попытки: %2</source>
        <translation>Server %1 refused the connection, trying again: %2</translation>
    </message>
    <message>
        <source>Сервер %1 закрыл соединение, ожидание его возвращения: %2</source>
        <translation>Server %1 closed the connection, waiting for it to return: %2</translation>
    </message>
    <message>
        <source>Сервер %1 не отвечает на соединение, ожидание: %2</source>
        <translation>Server %1 does not answer the connection request, waiting: %2</translation>
    </message>
    <message>
        <source>Ожидание порта %1: %2</source>
        <translation>Waiting for port %1: %2</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Уровни сигналов</source>
        <translation>Signal levels</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <source>5</source>
        <translation>5</translation>
    </message>
    <message>
        <source>6</source>
        <translation>6</translation>
    </message>
    <message>
        <source>7</source>
        <translation>7</translation>
    </message>
    <message>
        <source>8</source>
        <translation>8</translation>
    </message>
    <message>
        <source>9</source>
        <translation>9</translation>
    </message>
    <message>
        <source>10/A</source>
        <translation>10/A</translation>
    </message>
    <message>
        <source>11/B</source>
        <translation>11/B</translation>
    </message>
    <message>
        <source>12/C</source>
        <translation>12/C</translation>
    </message>
    <message>
        <source>13/D</source>
        <translation>13/D</translation>
    </message>
    <message>
        <source>14/E</source>
        <translation>14/E</translation>
    </message>
    <message>
        <source>15/F</source>
        <translation>15/F</translation>
    </message>
    <message>
        <source>Редактор конфигурации</source>
        <translation>Configuration editor</translation>
    </message>
    <message>
        <source>Канал</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>Частота (МГц)</source>
        <translation>Frequency (MHz)</translation>
    </message>
    <message>
        <source>Диагностика</source>
        <translation>Diagnostics</translation>
    </message>
    <message>
        <source>Выбрать частоту из таблицы каналов</source>
        <translation>Choose the frequency from the channel table</translation>
    </message>
    <message>
        <source>Вручную задать частоту</source>
        <translation>Set the frequency by hand</translation>
    </message>
    <message>
        <source>Включить/Выключить диагностику сигнала</source>
        <translation>Turn signal diagnostics on/off</translation>
    </message>
    <message>
        <source>Включить/Выключить диагностику во всех модулях</source>
        <translation>Turn diagnostics on/off in all modules</translation>
    </message>
    <message>
        <source>Устройство</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Запросить конфигурацию устройства</source>
        <translation>Read the device&apos;s configuration</translation>
    </message>
    <message>
        <source>Запросить конфигурацию</source>
        <translation>Read configuration</translation>
    </message>
    <message>
        <source>Сохранить конфигурацию на прибор</source>
        <translation>Save the configuration to the device</translation>
    </message>
    <message>
        <source>Сохранить конфигурацию</source>
        <translation>Save configuration</translation>
    </message>
    <message>
        <source>История изменений</source>
        <translation>History of changes</translation>
    </message>
    <message>
        <source>Отменить последнее действие в редакторе</source>
        <translation>Undo the last action in the editor</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Повторить последнее действие в редакторе</source>
        <translation>Redo the last action in the editor</translation>
    </message>
    <message>
        <source>Вперед</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>Файл конфигурации</source>
        <translation>Configuration file</translation>
    </message>
    <message>
        <source>Открыть конфигурацию с диска компьютера</source>
        <translation>Open a configuration from the computer&apos;s disk</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Сохранить конфигурацию на диск компьютера</source>
        <translation>Save the configuration to the computer&apos;s disk</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Редактор</source>
        <translation>Editor</translation>
    </message>
    <message>
        <source>Подключение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Открыть COM-порт, для подключения к устройству</source>
        <translation>Open a COM port to connect to the device</translation>
    </message>
    <message>
        <source>Подключить</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>Отключить</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Отключиться от открытого порта</source>
        <translation>Disconnect from the open port</translation>
    </message>
    <message>
        <source>Нет доступных портов</source>
        <translation>No ports available</translation>
    </message>
    <message>
        <source>Подключаться автоматически</source>
        <translation>Connect automatically</translation>
    </message>
    <message>
        <source>Подключаться автоматически к выбранному порту, при следующем открытии программы</source>
        <translation>Connect to the chosen port automatically the next time the program starts</translation>
    </message>
    <message>
        <source>Открыть конфигурацию ...</source>
        <translation>Open configuration...</translation>
    </message>
    <message>
        <source>Ctrl+O</source>
        <translation>Ctrl+O</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>Сохранить конфигурацию как ...</source>
        <translation>Save configuration as...</translation>
    </message>
    <message>
        <source>Ctrl+Shift+S</source>
        <translation>Ctrl+Shift+S</translation>
    </message>
    <message>
        <source>Отменить действие</source>
        <translation>Undo action</translation>
    </message>
    <message>
        <source>Ctrl+Z</source>
        <translation>Ctrl+Z</translation>
    </message>
    <message>
        <source>Повторить действие</source>
        <translation>Redo action</translation>
    </message>
    <message>
        <source>Ctrl+Y</source>
        <translation>Ctrl+Y</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Выйти из приложения</source>
        <translation>Quit the application</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>О программе ...</source>
        <translation>About...</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Паспорт устройства ...</source>
        <translation>Device passport...</translation>
    </message>
    <message>
        <source>Открыть паспорт устройства на сайте производителя</source>
        <translation>Open the device&apos;s passport on the maker&apos;s web site</translation>
    </message>
    <message>
        <source>Открыть файл</source>
        <translation>Open file</translation>
    </message>
    <message>
        <source>Сохранить файл</source>
        <translation>Save file</translation>
    </message>
    <message>
        <source>Сохранить конфигурацию из редактора?</source>
        <translation>Save the configuration from the editor?</translation>
    </message>
    <message>
        <source>%1 - Ошибка</source>
        <translation>%1 - Error</translation>
    </message>
    <message>
        <source>Устройство сообщило об ошибке при установке посланной конфигурации!</source>
        <translation>The device reported an error while applying the configuration sent to it!</translation>
    </message>
    <message>
        <source>Не удалось открыть браузер. Паспорт устройства находится по адресу:</source>
        <translation>Could not start a web browser. The device passport is at this address:</translation>
    </message>
    <message>
        <source>Конфигурация записана и прочитана обратно без расхождений</source>
        <translation>Configuration written and read back identical</translation>
    </message>
    <message>
        <source>Конфигурация записана, но прочитанная обратно отличается от посланной</source>
        <translation>Configuration written, but the one read back differs from it</translation>
    </message>
    <message>
        <source>Устройство не ответило на запись конфигурации (тайм-аут)</source>
        <translation>The device did not answer the configuration write (time-out)</translation>
    </message>
    <message>
        <source>Запись конфигурации прервана: порт закрыт</source>
        <translation>Configuration write cut short: the port was closed</translation>
    </message>
    <message>
        <source>Устройство отвергло посланную конфигурацию</source>
        <translation>The device rejected the configuration sent</translation>
    </message>
    <message>
        <source>Записать конфигурацию в устройство? Изменится:</source>
        <translation>Write the configuration to the device? This changes:</translation>
    </message>
    <message>
        <source>Записать</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Запись конфигурации в устройство…</source>
        <translation>Writing the configuration to the device…</translation>
    </message>
    <message>
        <source>Неотправленные изменения заменены конфигурацией, прочитанной из устройства; Ctrl+Z возвращает их</source>
        <translation>Unsent edits were replaced by the configuration read from the device; Ctrl+Z brings them back</translation>
    </message>
    <message>
        <source>Открыт файл %1</source>
        <translation>File %1 opened</translation>
    </message>
    <message>
        <source>Конфигурация сохранена в файл %1</source>
        <translation>Configuration saved to file %1</translation>
    </message>
    <message>
        <source>Конфигурация прочитана из устройства</source>
        <translation>Configuration read from the device</translation>
    </message>
    <message>
        <source>Вид</source>
        <translation>View</translation>
    </message>
    <message>
        <source>Журнал событий</source>
        <translation>Event log</translation>
    </message>
    <message>
        <source>Модуль %1: ошибка (диагностика включена, сигнала нет)</source>
        <translation>Module %1: fault (diagnostics on, no signal)</translation>
    </message>
    <message>
        <source>Модуль %1: ошибка снята</source>
        <translation>Module %1: fault cleared</translation>
    </message>
    <message>
        <source>Обмен по линии</source>
        <translation>Line traffic</translation>
    </message>
    <message>
        <source>Другой порт…</source>
        <translation>Other port…</translation>
    </message>
    <message>
        <source>Другой порт</source>
        <translation>Other port</translation>
    </message>
    <message>
        <source>Путь к порту (например, /dev/pts/3 или ссылка на порт)
или адрес последовательного сервера: socket://УЗЕЛ:ПОРТ, rfc2217://УЗЕЛ:ПОРТ</source>
        <translation>Path of the port (for example /dev/pts/3 or a link to a port)
or the address of a serial server: socket://HOST:PORT, rfc2217://HOST:PORT</translation>
    </message>
    <message>
        <source>История</source>
        <translation>History</translation>
    </message>
    <message>
        <source>Уровни за период…</source>
        <translation>Levels over a period…</translation>
    </message>
    <message>
        <source>График уровней выбранных модулей по истории</source>
        <translation>Plot of the chosen modules&apos; levels from the history</translation>
    </message>
    <message>
        <source>Неизвестно, записана ли конфигурация: прочитайте её из устройства и сравните.</source>
        <translation>Whether the configuration was written is unknown: read it from the device and compare.</translation>
    </message>
    <message>
        <source>Запись конфигурации прервана: связь потеряна (%1)</source>
        <translation>Writing the configuration was interrupted: the link was lost (%1)</translation>
    </message>
    <message>
        <source>Модуль %1: дребезг, ошибка то появляется, то снимается</source>
        <translation>Module %1: flapping, the fault keeps coming and going</translation>
    </message>
    <message>
        <source>Модуль %1: дребезг продолжается, входов в ошибку: %2</source>
        <translation>Module %1: still flapping, faults: %2</translation>
    </message>
    <message>
        <source>Модуль %1: дребезг прекратился, входов в ошибку всего: %2</source>
        <translation>Module %1: flapping over, faults in all: %2</translation>
    </message>
    <message>
        <source>Сравнить с файлом…</source>
        <translation>Compare with a file…</translation>
    </message>
    <message>
        <source>Сравнить конфигурацию в редакторе с файлом и взять из него выбранные модули</source>
        <translation>Compare the configuration in the editor with a file and take the chosen modules from it</translation>
    </message>
    <message>
        <source>Сравнить с файлом</source>
        <translation>Compare with a file</translation>
    </message>
    <message>
        <source>Из файла %1 взято в редактор: %2</source>
        <translation>Taken from the file %1 into the editor: %2</translation>
    </message>
</context>
<context>
    <name>PortChoice</name>
    <message>
        <source>серийный номер %1</source>
        <translation>serial number %1</translation>
    </message>
</context>
<context>
    <name>PresetManagerImplementation</name>
    <message>
        <source>Неверный формат файла</source>
        <translation>Wrong file format</translation>
    </message>
    <message>
        <source>Новая конфигурация.csv</source>
        <translation>New configuration.csv</translation>
    </message>
    <message>
        <source>Не удалось открыть файл «%1»: %2</source>
        <translation>Could not open the file “%1”: %2</translation>
    </message>
    <message>
        <source>«%1» — не обычный файл: это не файл конфигурации</source>
        <translation>“%1” is not a regular file, so it is not a configuration file</translation>
    </message>
    <message>
        <source>Файл «%1» больше 64 КБ: это не файл конфигурации</source>
        <translation>The file “%1” is larger than 64 KB, so it is not a configuration file</translation>
    </message>
    <message>
        <source>Не удалось прочитать файл «%1»: %2</source>
        <translation>Could not read the file “%1”: %2</translation>
    </message>
    <message>
        <source>частота «%1» должна быть числом от 0 до 65535.99 МГц</source>
        <translation>the frequency “%1” must be a number from 0 to 65535.99 MHz</translation>
    </message>
    <message>
        <source>диагностика «%1» должна быть 0 или 1</source>
        <translation>the diagnostics value “%1” must be 0 or 1</translation>
    </message>
    <message>
        <source>управляющий модуль «%1» должен быть числом от 0 до 15</source>
        <translation>the control module “%1” must be a number from 0 to 15</translation>
    </message>
    <message>
        <source>строка %1: файл кончается раньше 33 значений</source>
        <translation>line %1: the file ends before 33 values</translation>
    </message>
    <message>
        <source>строка %1: %2</source>
        <translation>line %1: %2</translation>
    </message>
    <message>
        <source>%1 «%2», %3</source>
        <translation>%1 “%2”, %3</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Демодулятор ЗЕНТАР-4</source>
        <translation>ZENTAR-4 Demodulator</translation>
    </message>
    <message>
        <source>Неизвестный</source>
        <translation>Unknown</translation>
    </message>
</context>
<context>
    <name>StatusMessage</name>
    <message>
        <source>Убрать сообщение</source>
        <translation>Dismiss the message</translation>
    </message>
</context>
<context>
    <name>TrafficView</name>
    <message>
        <source>Пауза</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Сохранить…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>Сохранить обмен</source>
        <translation>Save traffic</translation>
    </message>
    <message>
        <source>Текстовые файлы (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Не удалось записать файл %1</source>
        <translation>Could not write the file %1</translation>
    </message>
    <message>
        <source>контрольная сумма неверна</source>
        <translation>wrong checksum</translation>
    </message>
</context>
<context>
    <name>TrendCsv</name>
    <message>
        <source>нет модуля</source>
        <translation>no module</translation>
    </message>
    <message>
        <source>ошибка</source>
        <translation>fault</translation>
    </message>
    <message>
        <source>норма</source>
        <translation>normal</translation>
    </message>
    <message>
        <source>Время;Модуль;Уровень;Состояние</source>
        <translation>Time;Module;Level;State</translation>
    </message>
    <message>
        <source>связь восстановлена</source>
        <translation>connection restored</translation>
    </message>
    <message>
        <source>связь потеряна</source>
        <translation>connection lost</translation>
    </message>
    <message>
        <source>нет данных</source>
        <translation>no data</translation>
    </message>
</context>
<context>
    <name>TrendView</name>
    <message>
        <source>Следить</source>
        <translation>Follow</translation>
    </message>
    <message>
        <source>CSV…</source>
        <translation>CSV…</translation>
    </message>
    <message>
        <source>PNG…</source>
        <translation>PNG…</translation>
    </message>
    <message>
        <source>Уровни модулей</source>
        <translation>Module levels</translation>
    </message>
    <message>
        <source>Модуль %1</source>
        <translation>Module %1</translation>
    </message>
    <message>
        <source>10 минут</source>
        <translation>10 minutes</translation>
    </message>
    <message>
        <source>1 час</source>
        <translation>1 hour</translation>
    </message>
    <message>
        <source>24 часа</source>
        <translation>24 hours</translation>
    </message>
    <message>
        <source>7 дней</source>
        <translation>7 days</translation>
    </message>
    <message>
        <source>Период</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>Дочитывать новые данные по мере их появления</source>
        <translation>Read new data as it arrives</translation>
    </message>
    <message>
        <source>Сохранить показанный период в таблицу CSV</source>
        <translation>Save the shown period to a CSV table</translation>
    </message>
    <message>
        <source>Сохранить график в картинку PNG</source>
        <translation>Save the plot as a PNG picture</translation>
    </message>
    <message>
        <source>Период:</source>
        <translation>Period:</translation>
    </message>
    <message>
        <source>с</source>
        <translation>from</translation>
    </message>
    <message>
        <source>по</source>
        <translation>to</translation>
    </message>
    <message>
        <source>Экспорт:</source>
        <translation>Export:</translation>
    </message>
    <message>
        <source>Уровень</source>
        <translation>Level</translation>
    </message>
    <message>
        <source>Левая кнопка: выделить область для увеличения; правая: назад; Ctrl и правая: весь период; средняя: сдвиг; колесо: масштаб по времени. Серым отмечено время без связи, красным — ошибка модуля.</source>
        <translation>Left button: select an area to zoom in; right: back; Ctrl and right: the whole period; middle: pan; wheel: zoom the time axis. Grey marks time without connection, red a module fault.</translation>
    </message>
    <message>
        <source>История уровней не ведётся</source>
        <translation>No level history is kept</translation>
    </message>
    <message>
        <source>Начало периода должно быть раньше его конца</source>
        <translation>The period must start before it ends</translation>
    </message>
    <message>
        <source>Выберите модули в списке слева</source>
        <translation>Choose modules in the list on the left</translation>
    </message>
    <message>
        <source>Нет данных за выбранный период</source>
        <translation>No data for the chosen period</translation>
    </message>
    <message>
        <source>Не удалось сохранить %1: %2</source>
        <translation>Could not save %1: %2</translation>
    </message>
    <message>
        <source>Сохранено в %1</source>
        <translation>Saved to %1</translation>
    </message>
    <message>
        <source>Не удалось сохранить %1</source>
        <translation>Could not save %1</translation>
    </message>
    <message>
        <source>Сохранить таблицу</source>
        <translation>Save table</translation>
    </message>
    <message>
        <source>Сохранить картинку</source>
        <translation>Save picture</translation>
    </message>
    <message>
        <source>Сохранение в %1…</source>
        <translation>Saving to %1…</translation>
    </message>
    <message>
        <source>Уровни модулей с %1 по %2</source>
        <translation>Module levels from %1 to %2</translation>
    </message>
</context>
</TS>
