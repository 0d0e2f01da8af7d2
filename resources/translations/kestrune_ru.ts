<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name></name>
    <message id="The operation was cancelled.">
        <source></source>
        <translation>Операция отменена.</translation>
    </message>
    <message id="Files of the demo device can't be dragged out.">
        <source></source>
        <translation>Файлы демонстрационного устройства нельзя перетащить наружу.</translation>
    </message>
    <message id="Kestrune is busy; try again when the current operation ends.">
        <source></source>
        <translation>Kestrune занят; повторите попытку, когда текущая операция завершится.</translation>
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
    <message id="Could not open “%1”.">
        <source></source>
        <translation>Не удалось открыть «%1».</translation>
    </message>
    <message id="Could not open the folder “%1”.">
        <source></source>
        <translation>Не удалось открыть папку «%1».</translation>
    </message>
    <message id="Could not close “%1”.">
        <source></source>
        <translation>Не удалось закрыть «%1».</translation>
    </message>
    <message id="Could not copy “%1”.">
        <source></source>
        <translation>Не удалось скопировать «%1».</translation>
    </message>
    <message id="Could not create “%1”.">
        <source></source>
        <translation>Не удалось создать «%1».</translation>
    </message>
    <message id="Could not create the folder “%1”.">
        <source></source>
        <translation>Не удалось создать папку «%1».</translation>
    </message>
    <message id="Could not create the socket “%1”.">
        <source></source>
        <translation>Не удалось создать сокет «%1».</translation>
    </message>
    <message id="Could not inspect “%1”.">
        <source></source>
        <translation>Не удалось проверить «%1».</translation>
    </message>
    <message id="Could not inspect the folder “%1”.">
        <source></source>
        <translation>Не удалось проверить папку «%1».</translation>
    </message>
    <message id="Could not move “%1”.">
        <source></source>
        <translation>Не удалось переместить «%1».</translation>
    </message>
    <message id="Could not restrict access to “%1”.">
        <source></source>
        <translation>Не удалось ограничить доступ к «%1».</translation>
    </message>
    <message id="Could not restrict access to the folder “%1”.">
        <source></source>
        <translation>Не удалось ограничить доступ к папке «%1».</translation>
    </message>
    <message id="Could not read “%1”.">
        <source></source>
        <translation>Не удалось прочитать «%1».</translation>
    </message>
    <message id="Could not read the folder “%1”.">
        <source></source>
        <translation>Не удалось прочитать папку «%1».</translation>
    </message>
    <message id="Could not read the volume of “%1”.">
        <source></source>
        <translation>Не удалось определить том «%1».</translation>
    </message>
    <message id="Could not remove “%1”.">
        <source></source>
        <translation>Не удалось удалить «%1».</translation>
    </message>
    <message id="Could not replace “%1”.">
        <source></source>
        <translation>Не удалось заменить «%1».</translation>
    </message>
    <message id="Could not save “%1”.">
        <source></source>
        <translation>Не удалось сохранить «%1».</translation>
    </message>
    <message id="Could not set the dates of “%1”.">
        <source></source>
        <translation>Не удалось установить даты «%1».</translation>
    </message>
    <message id="Could not share the folder “%1”.">
        <source></source>
        <translation>Не удалось открыть общий доступ к папке «%1».</translation>
    </message>
    <message id="Could not use the folder “%1”.">
        <source></source>
        <translation>Не удалось использовать папку «%1».</translation>
    </message>
    <message id="Could not write “%1”.">
        <source></source>
        <translation>Не удалось записать «%1».</translation>
    </message>
    <message id="Could not write to “%1”.">
        <source></source>
        <translation>Не удалось записать в «%1».</translation>
    </message>
    <message id="Could not complete an operation on “%1”.">
        <source></source>
        <translation>Не удалось выполнить операцию с «%1».</translation>
    </message>
    <message id="Permission denied.">
        <source></source>
        <translation>Нет прав доступа.</translation>
    </message>
    <message id="No such file or folder.">
        <source></source>
        <translation>Такого файла или папки нет.</translation>
    </message>
    <message id="An item with this name already exists.">
        <source></source>
        <translation>Объект с таким именем уже существует.</translation>
    </message>
    <message id="There is not enough space on the disk.">
        <source></source>
        <translation>На диске недостаточно места.</translation>
    </message>
    <message id="The disk is read-only.">
        <source></source>
        <translation>Диск доступен только для чтения.</translation>
    </message>
    <message id="It is a folder.">
        <source></source>
        <translation>Это папка.</translation>
    </message>
    <message id="A part of the path is not a folder.">
        <source></source>
        <translation>Часть пути не является папкой.</translation>
    </message>
    <message id="The path leads through a symbolic link.">
        <source></source>
        <translation>Путь ведёт через символическую ссылку.</translation>
    </message>
    <message id="The name or path is too long.">
        <source></source>
        <translation>Слишком длинное имя или путь.</translation>
    </message>
    <message id="Input/output error.">
        <source></source>
        <translation>Ошибка ввода-вывода.</translation>
    </message>
    <message id="It is in use.">
        <source></source>
        <translation>Объект занят.</translation>
    </message>
    <message id="The folder is not empty.">
        <source></source>
        <translation>Папка не пуста.</translation>
    </message>
    <message id="The source and the target are on different disks.">
        <source></source>
        <translation>Источник и цель находятся на разных дисках.</translation>
    </message>
    <message id="Too many files are open.">
        <source></source>
        <translation>Открыто слишком много файлов.</translation>
    </message>
    <message id="The file is too large.">
        <source></source>
        <translation>Файл слишком большой.</translation>
    </message>
    <message id="It is already in progress.">
        <source></source>
        <translation>Это уже выполняется.</translation>
    </message>
    <message id="Invalid argument.">
        <source></source>
        <translation>Недопустимый аргумент.</translation>
    </message>
    <message id="System message: %1">
        <source></source>
        <translation>Сообщение системы: %1</translation>
    </message>
    <message id="%1 free of %2">
        <source></source>
        <translation>%1 свободно из %2</translation>
    </message>
    <message id="Switch simulator ready">
        <source></source>
        <translation type="vanished">Симулятор Switch готов</translation>
    </message>
    <message id="%1 (%2) on %3">
        <source></source>
        <translation type="vanished">%1 (%2) на %3</translation>
    </message>
    <message id="Storages: %1">
        <source></source>
        <translation type="vanished">Хранилища: %1</translation>
    </message>
    <message id="Browsing the device arrives with the connection views.">
        <source></source>
        <translation type="vanished">Просмотр устройства появится вместе с экранами подключения.</translation>
    </message>
    <message id="Starting the Switch simulator…">
        <source></source>
        <translation type="vanished">Запуск симулятора Switch…</translation>
    </message>
    <message id="Switch simulator not ready">
        <source></source>
        <translation type="vanished">Симулятор Switch не готов</translation>
    </message>
    <message id="missing UInt8">
        <source></source>
        <translation>отсутствует UInt8</translation>
    </message>
    <message id="missing UInt16">
        <source></source>
        <translation>отсутствует UInt16</translation>
    </message>
    <message id="missing UInt32">
        <source></source>
        <translation>отсутствует UInt32</translation>
    </message>
    <message id="missing UInt64">
        <source></source>
        <translation>отсутствует UInt64</translation>
    </message>
    <message id="invalid UInt16 array">
        <source></source>
        <translation>недопустимый массив UInt16</translation>
    </message>
    <message id="invalid UInt32 array">
        <source></source>
        <translation>недопустимый массив UInt32</translation>
    </message>
    <message id="truncated PTP string">
        <source></source>
        <translation>обрезанная строка PTP</translation>
    </message>
    <message id="invalid UTF-16 string">
        <source></source>
        <translation>недопустимая строка UTF-16</translation>
    </message>
    <message id="shorter than the 12-byte header">
        <source></source>
        <translation>короче 12-байтового заголовка</translation>
    </message>
    <message id="invalid container length">
        <source></source>
        <translation>недопустимая длина контейнера</translation>
    </message>
    <message id="declared %1 bytes, received %2">
        <source></source>
        <translation>объявлено байт: %1, получено: %2</translation>
    </message>
    <message id="invalid object property list">
        <source></source>
        <translation>недопустимый список свойств объекта</translation>
    </message>
    <message id="unsupported object property data type">
        <source></source>
        <translation>неподдерживаемый тип данных свойства объекта</translation>
    </message>
    <message id="read device">
        <source></source>
        <translation>чтение устройства</translation>
    </message>
    <message id="open connection">
        <source></source>
        <translation>открытие подключения</translation>
    </message>
    <message id="read storages">
        <source></source>
        <translation>чтение хранилищ</translation>
    </message>
    <message id="read folder">
        <source></source>
        <translation>чтение папки</translation>
    </message>
    <message id="download">
        <source></source>
        <translation>загрузка с устройства</translation>
    </message>
    <message id="read preview">
        <source></source>
        <translation>чтение миниатюры</translation>
    </message>
    <message id="delete">
        <source></source>
        <translation>удаление</translation>
    </message>
    <message id="upload">
        <source></source>
        <translation>загрузка на устройство</translation>
    </message>
    <message id="rename">
        <source></source>
        <translation>переименование</translation>
    </message>
    <message id="“MTP session is closed”">
        <source></source>
        <translation>«сеанс MTP закрыт»</translation>
    </message>
    <message id="“not supported by the device”">
        <source></source>
        <translation>«не поддерживается устройством»</translation>
    </message>
    <message id="“item no longer exists”">
        <source></source>
        <translation>«объект больше не существует»</translation>
    </message>
    <message id="“not enough space”">
        <source></source>
        <translation>«недостаточно места»</translation>
    </message>
    <message id="“storage is read only”">
        <source></source>
        <translation>«хранилище доступно только для чтения»</translation>
    </message>
    <message id="“access denied”">
        <source></source>
        <translation>«доступ запрещён»</translation>
    </message>
    <message id="“device is busy”">
        <source></source>
        <translation>«устройство занято»</translation>
    </message>
    <message id="“folder is unavailable”">
        <source></source>
        <translation>«папка недоступна»</translation>
    </message>
    <message id="“invalid parameter”">
        <source></source>
        <translation>«недопустимый параметр»</translation>
    </message>
    <message id="“MTP session is already open”">
        <source></source>
        <translation>«сеанс MTP уже открыт»</translation>
    </message>
    <message id="The device returned malformed MTP data: %1">
        <source></source>
        <translation>Устройство вернуло повреждённые данные MTP: %1</translation>
    </message>
    <message id="Unexpected MTP container %1 instead of %2">
        <source></source>
        <translation>Неожиданный контейнер MTP %1 вместо %2</translation>
    </message>
    <message id="The %1 operation failed with %2.">
        <source></source>
        <translation>Операция «%1» завершилась ошибкой %2.</translation>
    </message>
    <message id="The USB interface is busy: %1">
        <source></source>
        <translation>Интерфейс USB занят: %1</translation>
    </message>
    <message id="Kestrune could not take control of the USB interface: %1">
        <source></source>
        <translation>Kestrune не удалось получить управление интерфейсом USB: %1</translation>
    </message>
    <message id="USB error: %1">
        <source></source>
        <translation>Ошибка USB: %1</translation>
    </message>
    <message id="The device disconnected. Reconnect the cable and start MTP again.">
        <source></source>
        <translation>Устройство отключилось. Переподключите кабель и снова запустите MTP.</translation>
    </message>
    <message id="Transfer cancelled.">
        <source></source>
        <translation>Передача отменена.</translation>
    </message>
    <message id="Mount the 1 GiB Kestrune Switch simulator volume before launching this mode.">
        <source></source>
        <translation>Перед запуском этого режима подключите том симулятора Switch Kestrune объёмом 1 ГиБ.</translation>
    </message>
    <message id="The simulator must use its dedicated 1 GiB volume, not the computer's main disk.">
        <source></source>
        <translation>Симулятор должен использовать выделенный том объёмом 1 ГиБ, а не основной диск компьютера.</translation>
    </message>
    <message id="The simulator folder layout contains an unsafe path.">
        <source></source>
        <translation>Структура папок симулятора содержит небезопасный путь.</translation>
    </message>
    <message id="The simulator expected an MTP command.">
        <source></source>
        <translation>Симулятор ожидал команду MTP.</translation>
    </message>
    <message id="The simulator received mismatched MTP data.">
        <source></source>
        <translation>Симулятор получил несоответствующие данные MTP.</translation>
    </message>
    <message id="The simulator received SendObject without SendObjectInfo.">
        <source></source>
        <translation>Симулятор получил SendObject без SendObjectInfo.</translation>
    </message>
    <message id="The simulator received an incomplete object header: %1 bytes.">
        <source></source>
        <translation>Симулятор получил неполный заголовок объекта: %1 байт.</translation>
    </message>
    <message id="The simulator file ended before its declared size.">
        <source></source>
        <translation>Файл симулятора закончился раньше объявленного размера.</translation>
    </message>
    <message id="MTP device">
        <source></source>
        <translation>Устройство MTP</translation>
    </message>
    <message id="another program is using the interface, such as the file manager's MTP service (gvfs in GNOME, KIO in KDE) or another MTP app. Unmount or eject the device in the file manager, or quit that app, then try again.">
        <source></source>
        <translation>интерфейс использует другая программа, например служба MTP файлового менеджера (gvfs в GNOME, KIO в KDE) или другое приложение MTP. Отключите или извлеките устройство в файловом менеджере либо закройте это приложение и повторите попытку.</translation>
    </message>
    <message id="a kernel driver is bound to the interface. Kestrune can detach it when you let it take the interface over.">
        <source></source>
        <translation>к интерфейсу привязан драйвер ядра. Kestrune может отключить его, если вы разрешите ему взять интерфейс под контроль.</translation>
    </message>
    <message id="Kestrune may not open this USB device. Install the udev rule 70-kestrune.rules (see the README) so that the logged-in user can use the console, then reconnect the cable.">
        <source></source>
        <translation>Kestrune не разрешено открывать это устройство USB. Установите правило udev 70-kestrune.rules (см. README), чтобы вошедший в систему пользователь мог работать с консолью, затем переподключите кабель.</translation>
    </message>
    <message id="bulk IN/OUT endpoints were not found">
        <source></source>
        <translation>не найдены конечные точки bulk IN/OUT</translation>
    </message>
    <message id="a USB read must ask for at least one byte">
        <source></source>
        <translation>чтение по USB должно запрашивать хотя бы один байт</translation>
    </message>
    <message id="could not allocate a USB buffer">
        <source></source>
        <translation type="vanished">не удалось выделить буфер USB</translation>
    </message>
    <message id="the transfer was cancelled">
        <source></source>
        <translation>передача была отменена</translation>
    </message>
    <message id="the transfer timed out">
        <source></source>
        <translation>время ожидания передачи истекло</translation>
    </message>
    <message id="the endpoint stalled">
        <source></source>
        <translation>конечная точка остановлена (stall)</translation>
    </message>
    <message id="the device sent more data than asked for">
        <source></source>
        <translation>устройство прислало больше данных, чем запрошено</translation>
    </message>
    <message id="the transfer failed">
        <source></source>
        <translation>передача не удалась</translation>
    </message>
    <message id="The device accepted the upload, but the reported size does not match.">
        <source></source>
        <translation>Устройство приняло загрузку, но сообщённый размер не совпадает.</translation>
    </message>
    <message id="The device accepted the upload, but the final item could not be verified.">
        <source></source>
        <translation>Устройство приняло загрузку, но итоговый объект не удалось проверить.</translation>
    </message>
    <message id="The upload source changed while it was being read. The destination was not replaced.">
        <source></source>
        <translation>Источник загрузки изменился во время чтения. Объект назначения не был заменён.</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. The existing items were not replaced.">
        <source></source>
        <translation>В месте назначения несколько объектов с именем «%1». Существующие объекты не были заменены.</translation>
    </message>
    <message id="The destination changed while the upload was in progress. The existing item was not replaced.">
        <source></source>
        <translation>Место назначения изменилось во время загрузки. Существующий объект не был заменён.</translation>
    </message>
    <message id="The upload source contains an unsupported item.">
        <source></source>
        <translation>Источник загрузки содержит неподдерживаемый объект.</translation>
    </message>
    <message id="macOS metadata cleanup is not available for this item.">
        <source></source>
        <translation>Очистка метаданных macOS недоступна для этого объекта.</translation>
    </message>
    <message id="Enter a valid name without the “/” character.">
        <source></source>
        <translation>Введите допустимое имя без символа «/».</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. The existing item was not deleted.">
        <source></source>
        <translation>В месте назначения несколько объектов с именем «%1». Существующий объект не был удалён.</translation>
    </message>
    <message id="The destination changed while the operation was in progress. The existing item was not deleted.">
        <source></source>
        <translation>Место назначения изменилось во время операции. Существующий объект не был удалён.</translation>
    </message>
    <message id="This device does not report support for renaming over MTP.">
        <source></source>
        <translation>Это устройство не сообщает о поддержке переименования по MTP.</translation>
    </message>
    <message id="The selected destination changed before the download started.">
        <source></source>
        <translation>Выбранное место назначения изменилось до начала загрузки с устройства.</translation>
    </message>
    <message id="A file already exists at the selected destination.">
        <source></source>
        <translation>В выбранном месте назначения уже есть файл.</translation>
    </message>
    <message id="The selected destination changed while the download was running.">
        <source></source>
        <translation>Выбранное место назначения изменилось во время загрузки с устройства.</translation>
    </message>
    <message id="The device did not report the exact size of a file larger than 4 GB.">
        <source></source>
        <translation>Устройство не сообщило точный размер файла больше 4 ГБ.</translation>
    </message>
    <message id="The image is too large to preview.">
        <source></source>
        <translation>Изображение слишком велико для просмотра.</translation>
    </message>
    <message id="The item is too large to read.">
        <source></source>
        <translation>Объект слишком велик для чтения.</translation>
    </message>
    <message id="SendObjectInfo did not return a handle">
        <source></source>
        <translation>SendObjectInfo не вернул дескриптор</translation>
    </message>
    <message id="The upload source could not be enumerated.">
        <source></source>
        <translation>Не удалось перечислить содержимое источника загрузки.</translation>
    </message>
    <message id="The device contains multiple items named %1; refresh the folder before continuing.">
        <source></source>
        <translation>На устройстве несколько объектов с именем %1; обновите папку, прежде чем продолжить.</translation>
    </message>
    <message id="The selected folder destination changed while the download was waiting.">
        <source></source>
        <translation>Выбранная папка назначения изменилась, пока загрузка ожидала очереди.</translation>
    </message>
    <message id="macOS metadata files are excluded from uploads.">
        <source></source>
        <translation>Файлы метаданных macOS исключаются из загрузки.</translation>
    </message>
    <message id="The upload source changed after the transfer was prepared. Start a new upload.">
        <source></source>
        <translation>Источник загрузки изменился после подготовки передачи. Начните новую загрузку.</translation>
    </message>
    <message id="The destination does not support DBI package installation.">
        <source></source>
        <translation>Место назначения не поддерживает установку пакетов DBI.</translation>
    </message>
    <message id="Unsupported DBI package: %1">
        <source></source>
        <translation>Неподдерживаемый пакет DBI: %1</translation>
    </message>
    <message id="Unsupported or unreadable package: %1">
        <source></source>
        <translation>Неподдерживаемый или нечитаемый пакет: %1</translation>
    </message>
    <message id="The upload source changed before it could be sent. Start a new upload.">
        <source></source>
        <translation>Источник загрузки изменился до отправки. Начните новую загрузку.</translation>
    </message>
    <message id="The upload source changed while it was being sent. DBI accepted the transfer; installation status is unverified. Check the console before retrying.">
        <source></source>
        <translation>Источник загрузки изменился во время отправки. DBI принял передачу; состояние установки не проверено. Проверьте консоль, прежде чем повторять.</translation>
    </message>
    <message id="the file ended before its declared size">
        <source></source>
        <translation>файл закончился раньше объявленного размера</translation>
    </message>
    <message id="The upload source tree changed after it was prepared. Start a new upload.">
        <source></source>
        <translation>Дерево источника загрузки изменилось после подготовки. Начните новую загрузку.</translation>
    </message>
    <message id="The upload source changed after it was prepared. Start a new upload.">
        <source></source>
        <translation>Источник загрузки изменился после подготовки. Начните новую загрузку.</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. Refresh the folder and review it before uploading.">
        <source></source>
        <translation>В месте назначения несколько объектов с именем «%1». Обновите папку и проверьте её перед загрузкой.</translation>
    </message>
    <message id="The destination changed after replacement was reviewed. Refresh the folder and try again.">
        <source></source>
        <translation>Место назначения изменилось после проверки замены. Обновите папку и повторите попытку.</translation>
    </message>
    <message id="Cannot replace “%1” because the device already contains a folder with that name.">
        <source></source>
        <translation>Невозможно заменить «%1»: на устройстве уже есть папка с таким именем.</translation>
    </message>
    <message id="This device does not support safe replacement of existing files over MTP.">
        <source></source>
        <translation>Это устройство не поддерживает безопасную замену существующих файлов по MTP.</translation>
    </message>
    <message id="This device does not report support for safe uploads over MTP.">
        <source></source>
        <translation>Это устройство не сообщает о поддержке безопасной загрузки по MTP.</translation>
    </message>
    <message id="Cannot merge “%1” because the device already contains a file with that name.">
        <source></source>
        <translation>Невозможно объединить «%1»: на устройстве уже есть файл с таким именем.</translation>
    </message>
    <message id="Looking for a USB device">
        <source></source>
        <translation>Поиск устройства USB</translation>
    </message>
    <message id="Taking control of the USB interface">
        <source></source>
        <translation>Получение управления интерфейсом USB</translation>
    </message>
    <message id="Starting the MTP session">
        <source></source>
        <translation>Запуск сеанса MTP</translation>
    </message>
    <message id="Reading device storage">
        <source></source>
        <translation>Чтение хранилища устройства</translation>
    </message>
    <message id="Reading the first folder">
        <source></source>
        <translation>Чтение первой папки</translation>
    </message>
    <message id="Ready">
        <source></source>
        <translation>Готово</translation>
    </message>
    <message id="“%1” cannot be recorded for transfer recovery because its name is not valid UTF-8. Rename it, then try again.">
        <source></source>
        <translation>«%1» невозможно записать для восстановления передачи, так как его имя не является допустимым UTF-8. Переименуйте его и повторите попытку.</translation>
    </message>
    <message id="Kestrune restarted during a DBI direct install. Inspect the console before retrying.">
        <source></source>
        <translation>Kestrune перезапустился во время прямой установки DBI. Проверьте консоль, прежде чем повторять.</translation>
    </message>
    <message id="Kestrune restarted before this transfer reached a final result. Inspect the destination before retrying.">
        <source></source>
        <translation>Kestrune перезапустился до того, как эта передача завершилась. Проверьте место назначения, прежде чем повторять.</translation>
    </message>
    <message id="move">
        <source></source>
        <translation>переместить</translation>
    </message>
    <message id="create the folder">
        <source></source>
        <translation>создать папку</translation>
    </message>
    <message id="inspect the folder">
        <source></source>
        <translation>проверить папку</translation>
    </message>
    <message id="use the folder">
        <source></source>
        <translation>использовать папку</translation>
    </message>
    <message id="protect the folder">
        <source></source>
        <translation>ограничить доступ к папке</translation>
    </message>
    <message id="create">
        <source></source>
        <translation>создать</translation>
    </message>
    <message id="protect">
        <source></source>
        <translation>ограничить доступ к</translation>
    </message>
    <message id="write">
        <source></source>
        <translation>записать</translation>
    </message>
    <message id="save">
        <source></source>
        <translation>сохранить</translation>
    </message>
    <message id="replace">
        <source></source>
        <translation>заменить</translation>
    </message>
    <message id="set the dates of">
        <source></source>
        <translation>задать даты для</translation>
    </message>
    <message id="inspect">
        <source></source>
        <translation>проверить</translation>
    </message>
    <message id="The name exceeds the MTP limit of 254 UTF-16 units or contains a null character.">
        <source></source>
        <translation>Имя превышает ограничение MTP в 254 единицы UTF-16 или содержит нулевой символ.</translation>
    </message>
    <message id="close">
        <source></source>
        <translation>закрыть</translation>
    </message>
    <message id="read the folder">
        <source></source>
        <translation>прочитать папку</translation>
    </message>
    <message id="remove">
        <source></source>
        <translation>удалить</translation>
    </message>
    <message id="open the folder">
        <source></source>
        <translation>открыть папку</translation>
    </message>
    <message id="read the volume of">
        <source></source>
        <translation>получить сведения о томе для</translation>
    </message>
    <message id="read">
        <source></source>
        <translation>прочитать</translation>
    </message>
    <message id="the simulator gave no response">
        <source></source>
        <translation>симулятор не ответил</translation>
    </message>
    <message id="GetObject did not return data">
        <source></source>
        <translation>GetObject не вернул данные</translation>
    </message>
    <message id="invalid GetObject length">
        <source></source>
        <translation>недопустимая длина GetObject</translation>
    </message>
    <message id="the data container belongs to another transaction">
        <source></source>
        <translation>контейнер данных относится к другой транзакции</translation>
    </message>
    <message id="the operation did not return a data container">
        <source></source>
        <translation>операция не вернула контейнер данных</translation>
    </message>
    <message id="negative length">
        <source></source>
        <translation>отрицательная длина</translation>
    </message>
    <message id="the device returned an empty packet three times">
        <source></source>
        <translation>устройство трижды вернуло пустой пакет</translation>
    </message>
    <message id="Invalid or oversized MTP metadata container.">
        <source></source>
        <translation>Недопустимый или слишком большой контейнер метаданных MTP.</translation>
    </message>
    <message id="the response belongs to another transaction">
        <source></source>
        <translation>ответ относится к другой транзакции</translation>
    </message>
    <message id="Remote folder tree is cyclic or exceeds the supported size.">
        <source></source>
        <translation>Дерево папок на устройстве зациклено или превышает поддерживаемый размер.</translation>
    </message>
    <message id="open">
        <source></source>
        <translation>открыть</translation>
    </message>
    <message id="No value for the key “%1”.">
        <source></source>
        <translation>Нет значения для ключа «%1».</translation>
    </message>
    <message id="A value is missing at “%1”.">
        <source></source>
        <translation>Отсутствует значение в «%1».</translation>
    </message>
    <message id="Expected %1 at “%2”.">
        <source></source>
        <translation>Ожидалось %1 в «%2».</translation>
    </message>
    <message id="sent %1 of %2 bytes">
        <source></source>
        <translation>отправлено байт: %1 из %2</translation>
    </message>
    <message id="transfer status %1">
        <source></source>
        <translation>состояние передачи %1</translation>
    </message>
    <message id="USB Interface Is Busy">
        <source></source>
        <translation>Интерфейс USB занят</translation>
    </message>
    <message id="Another app or a desktop MTP service is using this device. Unmount or eject it in your file manager (GNOME Files, Dolphin), close other MTP apps, then try again. Kestrune can take the interface over only from a kernel driver; it never stops other programs.">
        <source></source>
        <translation>Это устройство использует другое приложение или служба MTP рабочего стола. Отключите или извлеките его в файловом менеджере (GNOME Files, Dolphin), закройте другие приложения MTP и повторите попытку. Kestrune может забрать интерфейс только у драйвера ядра; другие программы он никогда не останавливает.</translation>
    </message>
    <message id="Could Not Take USB Control">
        <source></source>
        <translation>Не удалось получить управление USB</translation>
    </message>
    <message id="Kestrune could not take the USB interface from its kernel driver. Close other device apps, reconnect the cable, and try again.">
        <source></source>
        <translation>Kestrune не удалось забрать интерфейс USB у драйвера ядра. Закройте другие приложения для устройств, переподключите кабель и повторите попытку.</translation>
    </message>
    <message id="Device Disconnected">
        <source></source>
        <translation>Устройство отключено</translation>
    </message>
    <message id="Could Not Connect">
        <source></source>
        <translation>Не удалось подключиться</translation>
    </message>
    <message id="An unknown error occurred.">
        <source></source>
        <translation>Произошла неизвестная ошибка.</translation>
    </message>
    <message id="The package contains an unsupported entry: %1">
        <source></source>
        <translation>Пакет содержит неподдерживаемый элемент: %1</translation>
    </message>
    <message id="The selected folder does not contain an atmosphere/contents package.">
        <source></source>
        <translation>Выбранная папка не содержит пакета atmosphere/contents.</translation>
    </message>
    <message id="Transfer recovery degraded">
        <source></source>
        <translation>Восстановление передач ограничено</translation>
    </message>
    <message id="Kestrune could not update the transfer journal. The current transfer may continue, but recovery after a disconnect or restart is not guaranteed.">
        <source></source>
        <translation>Kestrune не удалось обновить журнал передач. Текущая передача может продолжиться, но восстановление после отключения или перезапуска не гарантируется.</translation>
    </message>
    <message id="Keep the device connected, then check free space and permissions for Kestrune data before starting another transfer.">
        <source></source>
        <translation>Не отключайте устройство, затем проверьте свободное место и права доступа к данным Kestrune, прежде чем начинать новую передачу.</translation>
    </message>
    <message id="Nintendo Switch (Simulator)">
        <source></source>
        <translation>Nintendo Switch (симулятор)</translation>
    </message>
    <message id="Connecting">
        <source></source>
        <translation>Подключение</translation>
    </message>
    <message id="Waiting for a device">
        <source></source>
        <translation>Ожидание устройства</translation>
    </message>
    <message id="Connected">
        <source></source>
        <translation>Подключено</translation>
    </message>
    <message id="Needs attention">
        <source></source>
        <translation>Требуется внимание</translation>
    </message>
    <message id="The previous storage is no longer available.">
        <source></source>
        <translation>Прежнее хранилище больше недоступно.</translation>
    </message>
    <message id="The saved folder is no longer available.">
        <source></source>
        <translation>Сохранённая папка больше недоступна.</translation>
    </message>
    <message id="The folder already contains an item named “%1”. Nothing was renamed.">
        <source></source>
        <translation>В папке уже есть объект с именем «%1». Ничего не переименовано.</translation>
    </message>
    <message id="Quit">
        <source></source>
        <translation>Выйти</translation>
    </message>
    <message id="Upload Files…">
        <source></source>
        <translation>Загрузить файлы…</translation>
    </message>
    <message id="Download Selected…">
        <source></source>
        <translation>Скачать выбранное…</translation>
    </message>
    <message id="Share Selected…">
        <source></source>
        <translation>Поделиться выбранным…</translation>
    </message>
    <message id="New Folder…">
        <source></source>
        <translation>Новая папка…</translation>
    </message>
    <message id="Install Packages…">
        <source></source>
        <translation>Установить пакеты…</translation>
    </message>
    <message id="Import New Captures…">
        <source></source>
        <translation>Импортировать новые снимки…</translation>
    </message>
    <message id="Backup All Saves…">
        <source></source>
        <translation>Резервная копия всех сохранений…</translation>
    </message>
    <message id="Search Device…">
        <source></source>
        <translation>Поиск на устройстве…</translation>
    </message>
    <message id="Device Doctor…">
        <source></source>
        <translation>Диагностика устройства…</translation>
    </message>
    <message id="Find macOS Metadata…">
        <source></source>
        <translation>Найти метаданные macOS…</translation>
    </message>
    <message id="Select All Files">
        <source></source>
        <translation>Выбрать все файлы</translation>
    </message>
    <message id="Rename…">
        <source></source>
        <translation>Переименовать…</translation>
    </message>
    <message id="Delete">
        <source></source>
        <translation>Удалить</translation>
    </message>
    <message id="Quick Look">
        <source></source>
        <translation>Быстрый просмотр</translation>
    </message>
    <message id="Settings…">
        <source></source>
        <translation>Настройки…</translation>
    </message>
    <message id="Back">
        <source></source>
        <translation>Назад</translation>
    </message>
    <message id="Refresh">
        <source></source>
        <translation>Обновить</translation>
    </message>
    <message id="Add Favorite">
        <source></source>
        <translation>Добавить в избранное</translation>
    </message>
    <message id="Show Sidebar">
        <source></source>
        <translation>Показать боковую панель</translation>
    </message>
    <message id="Keyboard Shortcuts">
        <source></source>
        <translation>Сочетания клавиш</translation>
    </message>
    <message id="Remove Favorite">
        <source></source>
        <translation>Удалить из избранного</translation>
    </message>
    <message id="Hide Sidebar">
        <source></source>
        <translation>Скрыть боковую панель</translation>
    </message>
    <message id="&amp;File">
        <source></source>
        <translation>&amp;Файл</translation>
    </message>
    <message id="&amp;Edit">
        <source></source>
        <translation>&amp;Правка</translation>
    </message>
    <message id="&amp;Device">
        <source></source>
        <translation>&amp;Устройство</translation>
    </message>
    <message id="&amp;View">
        <source></source>
        <translation>&amp;Вид</translation>
    </message>
    <message id="&amp;Help">
        <source></source>
        <translation>&amp;Справка</translation>
    </message>
    <message id="Settings">
        <source></source>
        <translation>Настройки</translation>
    </message>
    <message id="Toggle Sidebar">
        <source></source>
        <translation>Показать или скрыть боковую панель</translation>
    </message>
    <message id="Previous">
        <source></source>
        <translation>Предыдущий</translation>
    </message>
    <message id="Next">
        <source></source>
        <translation>Следующий</translation>
    </message>
    <message id="Close">
        <source></source>
        <translation>Закрыть</translation>
    </message>
    <message id="Space">
        <source></source>
        <translation>Пробел</translation>
    </message>
    <message id="In Quick Look">
        <source></source>
        <translation>В быстром просмотре</translation>
    </message>
    <message id="The save backup contains an unsafe path: %1">
        <source></source>
        <translation>Резервная копия сохранений содержит небезопасный путь: %1</translation>
    </message>
    <message id="The save backup manifest contains a duplicate path: %1">
        <source></source>
        <translation>Манифест резервной копии сохранений содержит повторяющийся путь: %1</translation>
    </message>
    <message id="The save backup contains a symbolic link: %1">
        <source></source>
        <translation>Резервная копия сохранений содержит символическую ссылку: %1</translation>
    </message>
    <message id="The save backup contains an unsupported entry: %1">
        <source></source>
        <translation>Резервная копия сохранений содержит неподдерживаемый элемент: %1</translation>
    </message>
    <message id="The save backup manifest is malformed.">
        <source></source>
        <translation>Манифест резервной копии сохранений повреждён.</translation>
    </message>
    <message id="The save backup manifest could not be saved safely.">
        <source></source>
        <translation>Не удалось безопасно сохранить манифест резервной копии сохранений.</translation>
    </message>
    <message id="The downloaded save does not match its planned backup entry.">
        <source></source>
        <translation>Скачанное сохранение не совпадает с запланированной записью резервной копии.</translation>
    </message>
    <message id="This save backup receipt was already recorded with different bytes.">
        <source></source>
        <translation>Эта квитанция резервной копии уже записана с другими данными.</translation>
    </message>
    <message id="Transfer failed. Open diagnostics for technical details.">
        <source></source>
        <translation>Передача не удалась. Технические подробности — в диагностике.</translation>
    </message>
    <message id="Outcome unknown. Inspect the device before retrying from the beginning.">
        <source></source>
        <translation>Результат неизвестен. Проверьте устройство, прежде чем повторять с начала.</translation>
    </message>
    <message id="Kestrune could not save the transfer journal. The transfer was not started because recovery would be unsafe.">
        <source></source>
        <translation>Kestrune не удалось сохранить журнал передач. Передача не начата, так как восстановление было бы небезопасным.</translation>
    </message>
    <message id="Transfer journal unavailable">
        <source></source>
        <translation>Журнал передач недоступен</translation>
    </message>
    <message id="Check free space and permissions for Kestrune data, then retry.">
        <source></source>
        <translation>Проверьте свободное место и права доступа к данным Kestrune, затем повторите.</translation>
    </message>
    <message id="“%1” is not a regular file.">
        <source></source>
        <translation>«%1» не является обычным файлом.</translation>
    </message>
    <message id="“%1” is too large to read (%2; at most %3).">
        <source></source>
        <translation>«%1» слишком велик для чтения (%2; не более %3).</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: the file is too large (%2; the limit is %3).">
        <source></source>
        <translation>Kestrune не может прочитать журнал передач «%1»: файл слишком велик (%2; предел — %3).</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: it is not a regular file.">
        <source></source>
        <translation>Kestrune не может прочитать журнал передач «%1»: это не обычный файл.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: it was written by another version of Kestrune.">
        <source></source>
        <translation>Kestrune не может прочитать журнал передач «%1»: он записан другой версией Kestrune.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: the file is damaged.">
        <source></source>
        <translation>Kestrune не может прочитать журнал передач «%1»: файл повреждён.</translation>
    </message>
    <message id="The transfer was not started because recovery would be unsafe.">
        <source></source>
        <translation>Передача не начата, так как восстановление было бы небезопасным.</translation>
    </message>
    <message id="Kestrune leaves the file as it is. Move it elsewhere (or delete it), then restart Kestrune.">
        <source></source>
        <translation>Kestrune оставляет файл как есть. Переместите его в другое место (или удалите), затем перезапустите Kestrune.</translation>
    </message>
    <message id="%1 completed, %2 need attention">
        <source></source>
        <translation type="vanished">Завершено: %1, требуют внимания: %2</translation>
    </message>
    <message id="The queue stopped after a stale device handle. Inspect the destination before retrying.">
        <source></source>
        <translation>Очередь остановлена из-за устаревшего дескриптора устройства. Проверьте место назначения, прежде чем повторять.</translation>
    </message>
    <message id="Transfer destination handle expired">
        <source></source>
        <translation>Дескриптор места назначения устарел</translation>
    </message>
    <message id="The device rejected an old object or parent handle. Kestrune stopped the queue before another item could use it.">
        <source></source>
        <translation>Устройство отклонило старый дескриптор объекта или папки. Kestrune остановил очередь, прежде чем его использовал другой элемент.</translation>
    </message>
    <message id="Kestrune will refresh storage and resolve the saved path by names. Review the recovered folder before retrying.">
        <source></source>
        <translation>Kestrune обновит хранилище и найдёт сохранённый путь по именам. Проверьте восстановленную папку, прежде чем повторять.</translation>
    </message>
    <message id="Cancellation occurred after the transfer started. Inspect the destination before retrying.">
        <source></source>
        <translation>Отмена произошла после начала передачи. Проверьте место назначения, прежде чем повторять.</translation>
    </message>
    <message id="Cancellation timed out. Kestrune closed the USB session; inspect the destination before retrying.">
        <source></source>
        <translation>Время ожидания отмены истекло. Kestrune закрыл сеанс USB; проверьте место назначения, прежде чем повторять.</translation>
    </message>
    <message id="Transfer stopped by recovery watchdog">
        <source></source>
        <translation>Передача остановлена сторожевым таймером восстановления</translation>
    </message>
    <message id="The device did not finish cancellation within 3 seconds, so Kestrune closed the USB session.">
        <source></source>
        <translation>Устройство не завершило отмену за 3 секунды, поэтому Kestrune закрыл сеанс USB.</translation>
    </message>
    <message id="Reconnect the device, inspect the destination, then retry. A new transfer will not overlap the old transaction.">
        <source></source>
        <translation>Переподключите устройство, проверьте место назначения и повторите. Новая передача не пересечётся со старой транзакцией.</translation>
    </message>
    <message id="Connection lost. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Соединение потеряно. Повтор начнётся с начала; продолжение с места остановки недоступно.</translation>
    </message>
    <message id="Modify System Storage">
        <source></source>
        <translation>Изменение системного хранилища</translation>
    </message>
    <message id="You are about to %1 in “%2”. A mistake could damage console data. Continue only if you understand what the file is for.">
        <source></source>
        <translation>Вы собираетесь %1 в «%2». Ошибка может повредить данные консоли. Продолжайте, только если понимаете, для чего нужен этот файл.</translation>
    </message>
    <message id="Continue">
        <source></source>
        <translation>Продолжить</translation>
    </message>
    <message id="Cancel">
        <source></source>
        <translation>Отмена</translation>
    </message>
    <message id="Replace Existing Files?">
        <source></source>
        <translation>Заменить существующие файлы?</translation>
    </message>
    <message id="Matching folders will be merged and files with the same names will be replaced. Other items on the device will remain untouched.">
        <source></source>
        <translation>Совпадающие папки будут объединены, а файлы с такими же именами заменены. Остальные объекты на устройстве не изменятся.</translation>
    </message>
    <message id="Replace All">
        <source></source>
        <translation>Заменить все</translation>
    </message>
    <message id="Done">
        <source></source>
        <translation>Готово</translation>
    </message>
    <message id="Connect the matching device to open this favorite">
        <source></source>
        <translation>Подключите соответствующее устройство, чтобы открыть это избранное</translation>
    </message>
    <message id="Favorites could not be saved.">
        <source></source>
        <translation>Не удалось сохранить избранное.</translation>
    </message>
    <message id="Folders">
        <source></source>
        <translation>Папки</translation>
    </message>
    <message id="No date">
        <source></source>
        <translation>Без даты</translation>
    </message>
    <message id="The operation could not be completed.">
        <source></source>
        <translation>Не удалось завершить операцию.</translation>
    </message>
    <message id="Download cancelled">
        <source></source>
        <translation>Скачивание отменено</translation>
    </message>
    <message id="Item saved to this computer">
        <source></source>
        <translation>Объект сохранён на этом компьютере</translation>
    </message>
    <message id="Items saved to this computer">
        <source></source>
        <translation>Объекты сохранены на этом компьютере</translation>
    </message>
    <message id="Save File">
        <source></source>
        <translation>Сохранить файл</translation>
    </message>
    <message id="Choose a destination folder">
        <source></source>
        <translation>Выберите папку назначения</translation>
    </message>
    <message id="Save Here">
        <source></source>
        <translation>Сохранить здесь</translation>
    </message>
    <message id="No items could be shared.">
        <source></source>
        <translation>Не удалось поделиться ни одним объектом.</translation>
    </message>
    <message id="Could not show the shared items.">
        <source></source>
        <translation>Не удалось показать объекты для отправки.</translation>
    </message>
    <message id="Items are ready to share">
        <source></source>
        <translation>Объекты готовы к отправке</translation>
    </message>
    <message id="Deleted %1 of %2; remaining items were not changed.">
        <source></source>
        <translation>Удалено %1 из %2; остальные объекты не изменены.</translation>
    </message>
    <message id="New Folder">
        <source></source>
        <translation>Новая папка</translation>
    </message>
    <message id="Enter a folder name:">
        <source></source>
        <translation>Введите имя папки:</translation>
    </message>
    <message id="create a folder">
        <source></source>
        <translation>создать папку</translation>
    </message>
    <message id="Rename">
        <source></source>
        <translation>Переименовать</translation>
    </message>
    <message id="New name:">
        <source></source>
        <translation>Новое имя:</translation>
    </message>
    <message id="rename the item">
        <source></source>
        <translation>переименовать объект</translation>
    </message>
    <message id="Delete “%1”?">
        <source></source>
        <translation>Удалить «%1»?</translation>
    </message>
    <message id="Delete %1 items?">
        <source></source>
        <translation type="vanished">Удалить объекты (%1)?</translation>
    </message>
    <message id="In Installed games, this may remove a game from your Nintendo Switch. This cannot be undone after confirmation.">
        <source></source>
        <translation>В разделе «Установленные игры» это может удалить игру с вашей Nintendo Switch. После подтверждения это нельзя отменить.</translation>
    </message>
    <message id="The items will be deleted from the device without being moved to the Trash.">
        <source></source>
        <translation>Объекты будут удалены с устройства без перемещения в корзину.</translation>
    </message>
    <message id="delete items">
        <source></source>
        <translation>удалить объекты</translation>
    </message>
    <message id="The partial folder was kept. Retry will use a new recovery folder.">
        <source></source>
        <translation>Частично скачанная папка сохранена. Повтор использует новую папку восстановления.</translation>
    </message>
    <message id="Transfer queue completed">
        <source></source>
        <translation>Очередь передач завершена</translation>
    </message>
    <message id="This agent transfer cannot be retried from the queue. Create a new transfer plan and confirm it.">
        <source></source>
        <translation>Эту передачу агента нельзя повторить из очереди. Создайте новый план передачи и подтвердите его.</translation>
    </message>
    <message id="Retry interrupted DBI transfer?">
        <source></source>
        <translation>Повторить прерванную передачу DBI?</translation>
    </message>
    <message id="The package may already have reached DBI. Check the console first. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Пакет мог уже дойти до DBI. Сначала проверьте консоль. Повтор начнётся с начала; продолжение с места остановки недоступно.</translation>
    </message>
    <message id="Retry from Beginning">
        <source></source>
        <translation>Повторить с начала</translation>
    </message>
    <message id="%1 of %2">
        <source></source>
        <translation>%1 из %2</translation>
    </message>
    <message id="Solution: %1">
        <source></source>
        <translation>Решение: %1</translation>
    </message>
    <message id="Transfer complete">
        <source></source>
        <translation>Передача завершена</translation>
    </message>
    <message id="Details">
        <source></source>
        <translation>Подробности</translation>
    </message>
    <message id="Transfer progress">
        <source></source>
        <translation>Ход передачи</translation>
    </message>
    <message id="DBI is processing the transferred data. Do not disconnect your Switch.">
        <source></source>
        <translation>DBI обрабатывает переданные данные. Не отключайте Switch.</translation>
    </message>
    <message id="Recent transfers">
        <source></source>
        <translation>Недавние передачи</translation>
    </message>
    <message id="Clear History">
        <source></source>
        <translation>Очистить историю</translation>
    </message>
    <message id="%1 percent">
        <source></source>
        <translation type="vanished">%1 процентов</translation>
    </message>
    <message id="%1 of %2 completed">
        <source></source>
        <translation>Завершено %1 из %2</translation>
    </message>
    <message id="%1 · Waiting for DBI response…">
        <source></source>
        <translation>%1 · Ожидание ответа DBI…</translation>
    </message>
    <message id="%1 · about %2 remaining">
        <source></source>
        <translation>%1 · осталось около %2</translation>
    </message>
    <message id="%1 · estimating time…">
        <source></source>
        <translation>%1 · оценка времени…</translation>
    </message>
    <message id="Transfer queue">
        <source></source>
        <translation>Очередь передач</translation>
    </message>
    <message id="Transfer summary">
        <source></source>
        <translation>Сводка передачи</translation>
    </message>
    <message id="Waiting">
        <source></source>
        <translation>Ожидание</translation>
    </message>
    <message id="about %1">
        <source></source>
        <translation>около %1</translation>
    </message>
    <message id="Estimating…">
        <source></source>
        <translation>Оценка…</translation>
    </message>
    <message id="Awaiting DBI response…">
        <source></source>
        <translation>Ожидание ответа DBI…</translation>
    </message>
    <message id="Finishing…">
        <source></source>
        <translation>Завершение…</translation>
    </message>
    <message id="Cancel requested…">
        <source></source>
        <translation>Запрошена отмена…</translation>
    </message>
    <message id="Stopping safely…">
        <source></source>
        <translation>Безопасная остановка…</translation>
    </message>
    <message id="Completed">
        <source></source>
        <translation>Завершено</translation>
    </message>
    <message id="Sent to DBI">
        <source></source>
        <translation>Отправлено в DBI</translation>
    </message>
    <message id="Imported">
        <source></source>
        <translation>Импортировано</translation>
    </message>
    <message id="Backed Up">
        <source></source>
        <translation>Сохранено в резервной копии</translation>
    </message>
    <message id="Verified · skipped">
        <source></source>
        <translation>Проверено · пропущено</translation>
    </message>
    <message id="Failed">
        <source></source>
        <translation>Ошибка</translation>
    </message>
    <message id="Cancelled">
        <source></source>
        <translation>Отменено</translation>
    </message>
    <message id="Interrupted">
        <source></source>
        <translation>Прервано</translation>
    </message>
    <message id="%1 · %2">
        <source></source>
        <translation>%1 · %2</translation>
    </message>
    <message id="Saved and local byte count verified">
        <source></source>
        <translation>Сохранено, размер на компьютере проверен</translation>
    </message>
    <message id="Verified in the destination folder">
        <source></source>
        <translation>Проверено в папке назначения</translation>
    </message>
    <message id="Identical destination object verified · skipped">
        <source></source>
        <translation>Идентичный объект в месте назначения проверен · пропущено</translation>
    </message>
    <message id="Accepted by the device">
        <source></source>
        <translation>Принято устройством</translation>
    </message>
    <message id="Sent to DBI · confirm installation on the console">
        <source></source>
        <translation>Отправлено в DBI · подтвердите установку на консоли</translation>
    </message>
    <message id="Not verified">
        <source></source>
        <translation>Не проверено</translation>
    </message>
    <message id="Outcome unknown · inspect the device before retrying">
        <source></source>
        <translation>Результат неизвестен · проверьте устройство перед повтором</translation>
    </message>
    <message id="%1 free">
        <source></source>
        <translation>свободно %1</translation>
    </message>
    <message id="Read only">
        <source></source>
        <translation>Только чтение</translation>
    </message>
    <message id="Writable">
        <source></source>
        <translation>Доступно для записи</translation>
    </message>
    <message id="%1, read only">
        <source></source>
        <translation>%1, только чтение</translation>
    </message>
    <message id="%1, writable">
        <source></source>
        <translation>%1, доступно для записи</translation>
    </message>
    <message id="Open">
        <source></source>
        <translation>Открыть</translation>
    </message>
    <message id="Download…">
        <source></source>
        <translation>Скачать…</translation>
    </message>
    <message id="Retry">
        <source></source>
        <translation>Повторить</translation>
    </message>
    <message id="Loading folder…">
        <source></source>
        <translation>Загрузка папки…</translation>
    </message>
    <message id="Preparing Quick Look…">
        <source></source>
        <translation>Подготовка быстрого просмотра…</translation>
    </message>
    <message id="Folder">
        <source></source>
        <translation>Папка</translation>
    </message>
    <message id="Selected">
        <source></source>
        <translation>Выбрано</translation>
    </message>
    <message id="No storage available">
        <source></source>
        <translation>Нет доступного хранилища</translation>
    </message>
    <message id="DBI will process uploaded packages on the console">
        <source></source>
        <translation>DBI обработает загруженные пакеты на консоли</translation>
    </message>
    <message id="%1 items">
        <source></source>
        <translation type="vanished">Объектов: %1</translation>
    </message>
    <message id="%1 selected · %2">
        <source></source>
        <translation type="vanished">Выбрано: %1 · %2</translation>
    </message>
    <message id="Photos">
        <source></source>
        <translation>Фото</translation>
    </message>
    <message id="Videos">
        <source></source>
        <translation>Видео</translation>
    </message>
    <message id="Release files to upload">
        <source></source>
        <translation>Отпустите файлы, чтобы загрузить их</translation>
    </message>
    <message id="Clear Filter">
        <source></source>
        <translation>Сбросить фильтр</translation>
    </message>
    <message id="Filter">
        <source></source>
        <translation>Фильтр</translation>
    </message>
    <message id="View">
        <source></source>
        <translation>Вид</translation>
    </message>
    <message id="Files">
        <source></source>
        <translation>Файлы</translation>
    </message>
    <message id="Root">
        <source></source>
        <translation>Корень</translation>
    </message>
    <message id="List">
        <source></source>
        <translation>Список</translation>
    </message>
    <message id="Grid">
        <source></source>
        <translation>Сетка</translation>
    </message>
    <message id="All">
        <source></source>
        <translation>Все</translation>
    </message>
    <message id="Sort">
        <source></source>
        <translation>Сортировка</translation>
    </message>
    <message id="Name">
        <source></source>
        <translation>Имя</translation>
    </message>
    <message id="Date">
        <source></source>
        <translation>Дата</translation>
    </message>
    <message id="Size">
        <source></source>
        <translation>Размер</translation>
    </message>
    <message id="Type">
        <source></source>
        <translation>Тип</translation>
    </message>
    <message id="Direction">
        <source></source>
        <translation>Порядок</translation>
    </message>
    <message id="Ascending">
        <source></source>
        <translation>По возрастанию</translation>
    </message>
    <message id="Descending">
        <source></source>
        <translation>По убыванию</translation>
    </message>
    <message id="Group by date">
        <source></source>
        <translation>Группировать по дате</translation>
    </message>
    <message id="Thumbnail size">
        <source></source>
        <translation>Размер миниатюр</translation>
    </message>
    <message id="This folder is empty">
        <source></source>
        <translation>Эта папка пуста</translation>
    </message>
    <message id="Drag files here from your file manager">
        <source></source>
        <translation>Перетащите сюда файлы из файлового менеджера</translation>
    </message>
    <message id="Choose Files…">
        <source></source>
        <translation>Выбрать файлы…</translation>
    </message>
    <message id="There are no items in this section">
        <source></source>
        <translation>В этом разделе нет объектов</translation>
    </message>
    <message id="No matching items">
        <source></source>
        <translation>Нет подходящих объектов</translation>
    </message>
    <message id="This folder has items, but the current filter hides them.">
        <source></source>
        <translation>В папке есть объекты, но текущий фильтр их скрывает.</translation>
    </message>
    <message id="Game Title">
        <source></source>
        <translation>Название игры</translation>
    </message>
    <message id="Drag to reorder favorites">
        <source></source>
        <translation>Перетащите, чтобы изменить порядок избранного</translation>
    </message>
    <message id="Move Favorite Up">
        <source></source>
        <translation>Переместить избранное выше</translation>
    </message>
    <message id="Move Favorite Down">
        <source></source>
        <translation>Переместить избранное ниже</translation>
    </message>
    <message id="Folder location was refreshed">
        <source></source>
        <translation>Расположение папки обновлено</translation>
    </message>
    <message id="The folder you were viewing was moved, renamed or deleted on the device. Kestrune now shows the nearest folder that still exists.">
        <source></source>
        <translation>Папка, которую вы просматривали, была перемещена, переименована или удалена на устройстве. Kestrune показывает ближайшую папку, которая ещё существует.</translation>
    </message>
    <message id="Check the folder shown before you continue. No transfer used the old location.">
        <source></source>
        <translation>Проверьте показанную папку, прежде чем продолжить. Ни одна передача не использовала прежнее расположение.</translation>
    </message>
    <message id="Computer went to sleep. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Компьютер перешёл в режим сна. Повтор начнётся с начала: докачка диапазонов байтов недоступна.</translation>
    </message>
    <message id="Device found, but no items were returned">
        <source></source>
        <translation>Устройство найдено, но не вернуло ни одного объекта</translation>
    </message>
    <message id="Kestrune refreshed storage IDs and repeated the root listing once. The device still returned an empty result.">
        <source></source>
        <translation>Kestrune обновил идентификаторы хранилищ и один раз повторил чтение корня. Устройство снова вернуло пустой результат.</translation>
    </message>
    <message id="On the Switch, leave DBI MTP, start “Run MTP responder” again, then choose Retry.">
        <source></source>
        <translation>На Switch выйдите из DBI MTP, снова запустите «Run MTP responder», затем нажмите «Повторить».</translation>
    </message>
    <message id="Reopen Settings → Data Management → Copy to a Computer via USB Connection, then choose Retry.">
        <source></source>
        <translation>Снова откройте «Настройки → Управление данными → Копировать на компьютер по USB», затем нажмите «Повторить».</translation>
    </message>
    <message id="Unlock the phone, choose USB → File transfer, keep the screen awake, then choose Retry.">
        <source></source>
        <translation>Разблокируйте телефон, выберите USB → Передача файлов, не давайте экрану погаснуть, затем нажмите «Повторить».</translation>
    </message>
    <message id="Transfer recovery needs an explicit destination">
        <source></source>
        <translation>Для восстановления передачи нужна явная папка назначения</translation>
    </message>
    <message id="This saved transfer has no verified remote parent path, so Kestrune will not retry it at the device root.">
        <source></source>
        <translation>У этой сохранённой передачи нет проверенного пути к папке на устройстве, поэтому Kestrune не будет повторять её в корне устройства.</translation>
    </message>
    <message id="Start a new transfer from the intended folder.">
        <source></source>
        <translation>Начните новую передачу из нужной папки.</translation>
    </message>
    <message id="Transfer recovery needs the same device">
        <source></source>
        <translation>Для восстановления передачи нужно то же устройство</translation>
    </message>
    <message id="Kestrune could not confirm that this is the physical device saved in the transfer journal.">
        <source></source>
        <translation>Kestrune не смог подтвердить, что это то же физическое устройство, что записано в журнале передач.</translation>
    </message>
    <message id="Automatic retry is disabled. Inspect both devices and start a new transfer from the intended source or destination.">
        <source></source>
        <translation>Автоматический повтор отключён. Проверьте оба устройства и начните новую передачу из нужного источника или в нужное место.</translation>
    </message>
    <message id="Upload recovery needs a verified source">
        <source></source>
        <translation>Для восстановления отправки нужен проверенный источник</translation>
    </message>
    <message id="“%1” does not have a complete, matching file snapshot in the transfer journal.">
        <source></source>
        <translation>Для «%1» в журнале передач нет полного совпадающего снимка файла.</translation>
    </message>
    <message id="Start a new transfer from the current file. Kestrune will not automatically retry an old or changed source.">
        <source></source>
        <translation>Начните новую передачу с текущего файла. Kestrune не повторяет автоматически старый или изменённый источник.</translation>
    </message>
    <message id="Download recovery needs destination review">
        <source></source>
        <translation>Для восстановления загрузки проверьте место назначения</translation>
    </message>
    <message id="“%1” no longer matches the destination state saved in the transfer journal.">
        <source></source>
        <translation>«%1» больше не совпадает с состоянием места назначения, записанным в журнале передач.</translation>
    </message>
    <message id="Inspect the existing item and start a new download. Kestrune will not overwrite or merge it automatically.">
        <source></source>
        <translation>Проверьте существующий объект и начните новую загрузку. Kestrune не будет автоматически перезаписывать или объединять его.</translation>
    </message>
    <message id="Interrupted transfer recovered">
        <source></source>
        <translation>Прерванная передача восстановлена</translation>
    </message>
    <message id="Kestrune restored unresolved transfer jobs and marked unfinished items as interrupted.">
        <source></source>
        <translation>Kestrune восстановил незавершённые задания передачи и отметил неоконченные элементы как прерванные.</translation>
    </message>
    <message id="Reconnect the same physical device, inspect the destination, then retry interrupted items from the beginning.">
        <source></source>
        <translation>Подключите то же физическое устройство, проверьте место назначения и повторите прерванные элементы с начала.</translation>
    </message>
    <message id="Interrupted upload left items on the device">
        <source></source>
        <translation>Прерванная отправка оставила объекты на устройстве</translation>
    </message>
    <message id="Kestrune could not put back or remove “%1” after an interrupted upload.">
        <source></source>
        <translation>Kestrune не смог вернуть на место или удалить «%1» после прерванной отправки.</translation>
    </message>
    <message id="Open that folder on the device, keep the version you want and delete the rest before retrying.">
        <source></source>
        <translation>Откройте эту папку на устройстве, оставьте нужную версию и удалите остальное, прежде чем повторять.</translation>
    </message>
    <message id="Saved destination moved or disappeared">
        <source></source>
        <translation>Сохранённое место назначения перемещено или исчезло</translation>
    </message>
    <message id="Kestrune discarded stale MTP handles and could not resolve “%1”.">
        <source></source>
        <translation>Kestrune отбросил устаревшие дескрипторы MTP и не смог найти «%1».</translation>
    </message>
    <message id="Open the destination again from the nearest live folder before retrying. No file was sent to an old handle.">
        <source></source>
        <translation>Перед повтором снова откройте место назначения из ближайшей существующей папки. Ни один файл не был отправлен по старому дескриптору.</translation>
    </message>
    <message id="upload files">
        <source></source>
        <translation>отправить файлы</translation>
    </message>
    <message id="Choose files or folders">
        <source></source>
        <translation>Выберите файлы или папки</translation>
    </message>
    <message id="Upload">
        <source></source>
        <translation>Отправить</translation>
    </message>
    <message id="Upload cancelled">
        <source></source>
        <translation>Отправка отменена</translation>
    </message>
    <message id="Packages sent to DBI. Confirm installation on the console.">
        <source></source>
        <translation>Пакеты отправлены в DBI. Подтвердите установку на консоли.</translation>
    </message>
    <message id="File uploaded to the device">
        <source></source>
        <translation>Файл отправлен на устройство</translation>
    </message>
    <message id="Files uploaded to the device">
        <source></source>
        <translation type="vanished">Файлы отправлены на устройство</translation>
    </message>
    <message id="Connect. See. Move.">
        <source></source>
        <translation>Подключите. Смотрите. Переносите.</translation>
    </message>
    <message id="Files over cable, with a clear next step.">
        <source></source>
        <translation>Файлы по кабелю — с понятным следующим шагом.</translation>
    </message>
    <message id="Device Doctor">
        <source></source>
        <translation>Диагностика устройства</translation>
    </message>
    <message id="Open DBI → Run MTP responder">
        <source></source>
        <translation>Откройте DBI → Run MTP responder</translation>
    </message>
    <message id="Switch Media">
        <source></source>
        <translation>Медиа Switch</translation>
    </message>
    <message id="Settings → Data Management → Copy via USB">
        <source></source>
        <translation>Настройки → Управление данными → Копировать по USB</translation>
    </message>
    <message id="USB → File transfer">
        <source></source>
        <translation>USB → Передача файлов</translation>
    </message>
    <message id="Passed">
        <source></source>
        <translation>Пройдено</translation>
    </message>
    <message id="In progress">
        <source></source>
        <translation>Выполняется</translation>
    </message>
    <message id="Not reached">
        <source></source>
        <translation>Не достигнуто</translation>
    </message>
    <message id="Device connection is ready">
        <source></source>
        <translation>Подключение к устройству готово</translation>
    </message>
    <message id="USB, MTP, storage enumeration, and the first folder all completed successfully.">
        <source></source>
        <translation>USB, MTP, перечисление хранилищ и первая папка — всё прошло успешно.</translation>
    </message>
    <message id="Waiting for a compatible device">
        <source></source>
        <translation>Ожидание совместимого устройства</translation>
    </message>
    <message id="Connect with a data cable. On Android choose File transfer; on Switch start the matching USB or DBI MTP mode.">
        <source></source>
        <translation>Подключите кабелем для передачи данных. На Android выберите «Передача файлов», на Switch запустите подходящий режим USB или DBI MTP.</translation>
    </message>
    <message id="%1 profile · %2 storages">
        <source></source>
        <translation type="vanished">профиль %1 · хранилищ: %2</translation>
    </message>
    <message id="Take Over USB and Retry">
        <source></source>
        <translation>Забрать USB и повторить</translation>
    </message>
    <message id="Diagnostics copied to the clipboard">
        <source></source>
        <translation>Диагностика скопирована в буфер обмена</translation>
    </message>
    <message id="Could not copy the diagnostics; see the log">
        <source></source>
        <translation>Не удалось скопировать диагностику; см. журнал</translation>
    </message>
    <message id="See where the USB and MTP connection needs attention.">
        <source></source>
        <translation>Посмотрите, что требует внимания в подключении USB и MTP.</translation>
    </message>
    <message id="Copy Diagnostics">
        <source></source>
        <translation>Скопировать диагностику</translation>
    </message>
    <message id="Open Logs">
        <source></source>
        <translation>Открыть журналы</translation>
    </message>
    <message id="Status">
        <source></source>
        <translation>Состояние</translation>
    </message>
    <message id="More Actions">
        <source></source>
        <translation>Другие действия</translation>
    </message>
    <message id="Kestrune">
        <source></source>
        <translation>Kestrune</translation>
    </message>
    <message id="Open Parent Folder">
        <source></source>
        <translation>Открыть родительскую папку</translation>
    </message>
    <message id="Expanded">
        <source></source>
        <translation>Развёрнуто</translation>
    </message>
    <message id="Collapsed">
        <source></source>
        <translation>Свёрнуто</translation>
    </message>
    <message id="FOUND">
        <source></source>
        <translation>НАЙДЕНО</translation>
    </message>
    <message id="Disconnect">
        <source></source>
        <translation>Отключить</translation>
    </message>
    <message id="Connected inline">
        <source></source>
        <translation>Подключено</translation>
    </message>
    <message id="No device connected">
        <source></source>
        <translation>Устройство не подключено</translation>
    </message>
    <message id="the device is still sending the data of an earlier transfer after every reset. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>устройство и после каждого сброса продолжает отправлять данные прежней передачи. Перезапустите режим MTP на консоли (выйдите из него и запустите снова), затем подключитесь заново.</translation>
    </message>
    <message id="Disconnect and reconnect the device, then try again.">
        <source></source>
        <translation>Отключите и снова подключите устройство, затем повторите попытку.</translation>
    </message>
    <message id="The device does not offer this over MTP.">
        <source></source>
        <translation>Устройство не поддерживает это по MTP.</translation>
    </message>
    <message id="The item was moved or deleted on the device. Refresh the folder and try again.">
        <source></source>
        <translation>Объект был перемещён или удалён на устройстве. Обновите папку и повторите попытку.</translation>
    </message>
    <message id="The folder was moved or deleted on the device. Go back to a folder that still exists and try again.">
        <source></source>
        <translation>Папка была перемещена или удалена на устройстве. Вернитесь в существующую папку и повторите попытку.</translation>
    </message>
    <message id="Free some space on the device, then try again.">
        <source></source>
        <translation>Освободите место на устройстве, затем повторите попытку.</translation>
    </message>
    <message id="Nothing can be written to this storage. Choose another storage.">
        <source></source>
        <translation>В это хранилище нельзя ничего записать. Выберите другое хранилище.</translation>
    </message>
    <message id="The device does not allow this change.">
        <source></source>
        <translation>Устройство не разрешает это изменение.</translation>
    </message>
    <message id="Wait until the device has finished what it is doing, then try again.">
        <source></source>
        <translation>Дождитесь, пока устройство закончит текущую работу, затем повторите попытку.</translation>
    </message>
    <message id="The device refused the name. Use a shorter name without the characters %1, then try again.">
        <source></source>
        <translation>Устройство отклонило имя. Используйте более короткое имя без символов %1, затем повторите попытку.</translation>
    </message>
    <message id="Refresh the folder and try again.">
        <source></source>
        <translation>Обновите папку и повторите попытку.</translation>
    </message>
    <message id="The device gave no reason; a name that is too long or that uses the characters %1 often causes this. Use a shorter, simpler name, then try again.">
        <source></source>
        <translation>Устройство не сообщило причину; обычно так бывает, если имя слишком длинное или содержит символы %1. Используйте более короткое и простое имя, затем повторите попытку.</translation>
    </message>
    <message id="Try again; if it keeps failing, disconnect and reconnect the device.">
        <source></source>
        <translation>Повторите попытку; если ошибка повторяется, отключите и снова подключите устройство.</translation>
    </message>
    <message id="The name “%1” is too long for the console. Use a shorter name, then try again.">
        <source></source>
        <translation>Имя «%1» слишком длинное для консоли. Используйте более короткое имя, затем повторите попытку.</translation>
    </message>
    <message id="a control character">
        <source></source>
        <translation>управляющий символ</translation>
    </message>
    <message id="The console does not allow %1 in a name, so “%2” cannot be used. Use a name without the characters %3, then try again.">
        <source></source>
        <translation>Консоль не допускает %1 в имени, поэтому «%2» использовать нельзя. Используйте имя без символов %3, затем повторите попытку.</translation>
    </message>
    <message id="1 item">
        <source></source>
        <translation type="vanished">1 объект</translation>
    </message>
    <message id="Transfer cancelled">
        <source></source>
        <translation>Передача отменена</translation>
    </message>
    <message id="Unavailable">
        <source></source>
        <translation>Недоступно</translation>
    </message>
    <message id="The package does not contain the expected Title ID %1.">
        <source></source>
        <translation>Пакет не содержит ожидаемый Title ID %1.</translation>
    </message>
    <message id="The package manifest is invalid: %1">
        <source></source>
        <translation>Манифест пакета недействителен: %1</translation>
    </message>
    <message id="The package contains an unsafe path: %1">
        <source></source>
        <translation>Пакет содержит небезопасный путь: %1</translation>
    </message>
    <message id="The package contains an undeclared file: %1">
        <source></source>
        <translation>Пакет содержит необъявленный файл: %1</translation>
    </message>
    <message id="The manifest hash does not match %1.">
        <source></source>
        <translation>Хеш в манифесте не совпадает с %1.</translation>
    </message>
    <message id="The manifest file entry does not match %1.">
        <source></source>
        <translation>Запись файла в манифесте не соответствует %1.</translation>
    </message>
    <message id="The package does not support game version %1.">
        <source></source>
        <translation>Пакет не поддерживает версию игры %1.</translation>
    </message>
    <message id="The package does not contain any translation files.">
        <source></source>
        <translation>Пакет не содержит файлов перевода.</translation>
    </message>
    <message id="Compatible with game version %1.">
        <source></source>
        <translation>Совместим с версией игры %1.</translation>
    </message>
    <message id="Game version could not be confirmed from the connected device or package metadata.">
        <source></source>
        <translation>Не удалось подтвердить версию игры по подключённому устройству или метаданным пакета.</translation>
    </message>
    <message id="The managed translation recovery record is invalid and was left untouched.">
        <source></source>
        <translation>Запись восстановления управляемых переводов недействительна и оставлена без изменений.</translation>
    </message>
    <message id="Kestrune refused to change content it does not own: %1">
        <source></source>
        <translation>Kestrune отказался изменять содержимое, которое ему не принадлежит: %1</translation>
    </message>
    <message id="The rollback backup is missing for %1.">
        <source></source>
        <translation>Нет резервной копии для отката %1.</translation>
    </message>
    <message id="The destination changed after the preview: %1">
        <source></source>
        <translation>Место назначения изменилось после предпросмотра: %1</translation>
    </message>
    <message id="Kestrune cannot manage translation files until the Switch serial number is confirmed.">
        <source></source>
        <translation>Kestrune не может управлять файлами перевода, пока не подтверждён серийный номер Switch.</translation>
    </message>
    <message id="The Switch session or destination changed after the preview. Prepare a new preview.">
        <source></source>
        <translation>Сеанс Switch или место назначения изменились после предпросмотра. Подготовьте новый предпросмотр.</translation>
    </message>
    <message id="The selected package changed after the preview. Prepare a new preview.">
        <source></source>
        <translation>Выбранный пакет изменился после предпросмотра. Подготовьте новый предпросмотр.</translation>
    </message>
    <message id="The preview contains files owned by another package. Resolve those conflicts before installing.">
        <source></source>
        <translation>Предпросмотр содержит файлы, принадлежащие другому пакету. Устраните эти конфликты перед установкой.</translation>
    </message>
    <message id="Kestrune could not save the managed translation recovery record. Inspect the operation status before retrying.">
        <source></source>
        <translation>Kestrune не удалось сохранить запись восстановления управляемых переводов. Проверьте состояние операции, прежде чем повторять.</translation>
    </message>
    <message id="The managed translation record is missing on this device.">
        <source></source>
        <translation>Запись управляемого перевода для этого устройства отсутствует.</translation>
    </message>
    <message id="ambiguous destination">
        <source></source>
        <translation>неоднозначное место назначения</translation>
    </message>
    <message id="Search">
        <source></source>
        <translation>Найти</translation>
    </message>
    <message id="Searching">
        <source></source>
        <translation>Идёт поиск</translation>
    </message>
    <message id="Search Device">
        <source></source>
        <translation>Поиск на устройстве</translation>
    </message>
    <message id="Clear Search">
        <source></source>
        <translation>Очистить поиск</translation>
    </message>
    <message id="Search the entire device">
        <source></source>
        <translation>Искать по всему устройству</translation>
    </message>
    <message id="Search scope">
        <source></source>
        <translation>Область поиска</translation>
    </message>
    <message id="Search every storage">
        <source></source>
        <translation>Поиск по всем хранилищам</translation>
    </message>
    <message id="Enter a search term. Kestrune searches folders directly over MTP.">
        <source></source>
        <translation>Введите запрос. Kestrune ищет папки напрямую по MTP.</translation>
    </message>
    <message id="The device reports folders nested more than 255 levels deep, so the search stopped.">
        <source></source>
        <translation>Устройство сообщает о папках с вложенностью более 255 уровней, поэтому поиск остановлен.</translation>
    </message>
    <message id="This file is too large to preview. Download it instead.">
        <source></source>
        <translation>Этот файл слишком велик для просмотра. Скачайте его.</translation>
    </message>
    <message id="File">
        <source></source>
        <translation>Файл</translation>
    </message>
    <message id="Created">
        <source></source>
        <translation>Создан</translation>
    </message>
    <message id="Modified">
        <source></source>
        <translation>Изменён</translation>
    </message>
    <message id="Choose a Wi-Fi transfer folder">
        <source></source>
        <translation>Выберите папку для передачи по Wi-Fi</translation>
    </message>
    <message id="Share Folder">
        <source></source>
        <translation>Открыть доступ</translation>
    </message>
    <message id="The Wi-Fi portal stopped after being idle. Start it again to transfer.">
        <source></source>
        <translation>Портал Wi-Fi остановлен из-за бездействия. Запустите его снова, чтобы передавать файлы.</translation>
    </message>
    <message id="Starting local portal…">
        <source></source>
        <translation>Запуск локального портала…</translation>
    </message>
    <message id="Ready on local network">
        <source></source>
        <translation>Готов в локальной сети</translation>
    </message>
    <message id="Stopped">
        <source></source>
        <translation>Остановлен</translation>
    </message>
    <message id="%1 files transferred">
        <source></source>
        <translation type="vanished">Передано файлов: %1</translation>
    </message>
    <message id="Open Shared Folder">
        <source></source>
        <translation>Открыть общую папку</translation>
    </message>
    <message id="Stop">
        <source></source>
        <translation>Остановить</translation>
    </message>
    <message id="Copied">
        <source></source>
        <translation>Скопировано</translation>
    </message>
    <message id="Copy Address">
        <source></source>
        <translation>Скопировать адрес</translation>
    </message>
    <message id="Open the address in a browser on the other device.">
        <source></source>
        <translation>Откройте адрес в браузере на другом устройстве.</translation>
    </message>
    <message id="Choose files to send, or tap a listed file to download it.">
        <source></source>
        <translation>Выберите файлы для отправки или коснитесь файла в списке, чтобы скачать его.</translation>
    </message>
    <message id="Stop the portal when you are finished.">
        <source></source>
        <translation>Остановите портал, когда закончите.</translation>
    </message>
    <message id="Wi-Fi Transfer">
        <source></source>
        <translation>Передача по Wi-Fi</translation>
    </message>
    <message id="Use any phone or computer browser on the same local network.">
        <source></source>
        <translation>Подойдёт браузер любого телефона или компьютера в той же локальной сети.</translation>
    </message>
    <message id="Start a private local portal">
        <source></source>
        <translation>Запустите закрытый локальный портал</translation>
    </message>
    <message id="Choose a folder on this computer. Kestrune creates a random address that works only while this window and the app remain open.">
        <source></source>
        <translation>Выберите папку на этом компьютере. Kestrune создаст случайный адрес, который работает, только пока открыты это окно и приложение.</translation>
    </message>
    <message id="Choose Folder and Start">
        <source></source>
        <translation>Выбрать папку и запустить</translation>
    </message>
    <message id="Transfer files on this local network. Keep Kestrune open.">
        <source></source>
        <translation>Передавайте файлы в этой локальной сети. Не закрывайте Kestrune.</translation>
    </message>
    <message id="Select files to send to this computer">
        <source></source>
        <translation>Выберите файлы для отправки на этот компьютер</translation>
    </message>
    <message id="Choose files">
        <source></source>
        <translation>Выбрать файлы</translation>
    </message>
    <message id="Files from this computer">
        <source></source>
        <translation>Файлы с этого компьютера</translation>
    </message>
    <message id="No files yet">
        <source></source>
        <translation>Файлов пока нет</translation>
    </message>
    <message id="share the folder">
        <source></source>
        <translation>открыть общий доступ к папке</translation>
    </message>
    <message id="Transfer from local automation?">
        <source></source>
        <translation>Выполнить передачу от локальной автоматизации?</translation>
    </message>
    <message id="Review this request before Kestrune writes to the connected Switch.">
        <source></source>
        <translation>Проверьте этот запрос, прежде чем Kestrune запишет данные на подключённую Switch.</translation>
    </message>
    <message id="Source">
        <source></source>
        <translation>Источник</translation>
    </message>
    <message id="Kind">
        <source></source>
        <translation>Тип</translation>
    </message>
    <message id="Destination">
        <source></source>
        <translation>Назначение</translation>
    </message>
    <message id="Device">
        <source></source>
        <translation>Устройство</translation>
    </message>
    <message id="Storage">
        <source></source>
        <translation>Хранилище</translation>
    </message>
    <message id="Scope">
        <source></source>
        <translation>Объём</translation>
    </message>
    <message id="Replacements">
        <source></source>
        <translation>Замены</translation>
    </message>
    <message id="%1 files · %2 bytes">
        <source></source>
        <translation>Файлов: %1 · байт: %2</translation>
    </message>
    <message id="Matching files may be replaced. Kestrune will check the source and destination again before queueing.">
        <source></source>
        <translation>Файлы с совпадающими именами могут быть заменены. Перед постановкой в очередь Kestrune ещё раз проверит источник и назначение.</translation>
    </message>
    <message id="Transfer">
        <source></source>
        <translation>Передать</translation>
    </message>
    <message id="Translation files were copied to the Switch. Restart the game.">
        <source></source>
        <translation>Файлы перевода скопированы на Switch. Перезапустите игру.</translation>
    </message>
    <message id="Base game">
        <source></source>
        <translation>Базовая игра</translation>
    </message>
    <message id="Update">
        <source></source>
        <translation>Обновление</translation>
    </message>
    <message id="DLC">
        <source></source>
        <translation>DLC</translation>
    </message>
    <message id="Unclassified">
        <source></source>
        <translation>Без категории</translation>
    </message>
    <message id="DBI did not expose a writable install destination.">
        <source></source>
        <translation>DBI не предоставил доступного для записи места установки.</translation>
    </message>
    <message id="Possible duplicate packages">
        <source></source>
        <translation>Возможные дубликаты пакетов</translation>
    </message>
    <message id="%1 files have the same name and byte size as “%2”.">
        <source></source>
        <translation type="vanished">Файлов с тем же именем и размером, что и «%2»: %1.</translation>
    </message>
    <message id="Keep one verified copy unless these are intentionally different builds. DBI may otherwise receive the same package more than once.">
        <source></source>
        <translation>Оставьте одну проверенную копию, если это не намеренно разные сборки. Иначе DBI может получить один и тот же пакет несколько раз.</translation>
    </message>
    <message id="Base package is not in this set">
        <source></source>
        <translation>Базового пакета нет в наборе</translation>
    </message>
    <message id="%1 contains an update or DLC without a base package.">
        <source></source>
        <translation>%1 содержит обновление или DLC без базового пакета.</translation>
    </message>
    <message id="This is valid only when the base game is already installed. Check the title on the Switch before sending.">
        <source></source>
        <translation>Это допустимо, только если базовая игра уже установлена. Проверьте игру на Switch перед отправкой.</translation>
    </message>
    <message id="Multiple %1 packages">
        <source></source>
        <translation>Несколько пакетов типа «%1»</translation>
    </message>
    <message id="%1 contains %2 candidates of the same type.">
        <source></source>
        <translation type="vanished">%1 содержит кандидатов одного типа: %2.</translation>
    </message>
    <message id="Keep only the intended version, or verify every package in DBI before confirming installation.">
        <source></source>
        <translation>Оставьте только нужную версию или проверьте каждый пакет в DBI перед подтверждением установки.</translation>
    </message>
    <message id="Package type could not be confirmed">
        <source></source>
        <translation>Не удалось определить тип пакета</translation>
    </message>
    <message id="Kestrune classified %1 package(s) in %2 as unknown.">
        <source></source>
        <translation type="vanished">Kestrune отнёс пакеты (%1) в %2 к неизвестным.</translation>
    </message>
    <message id="Use filenames containing a title ID and Base, Update, or DLC, then confirm the role in DBI.">
        <source></source>
        <translation>Используйте имена файлов с ID игры и словами Base, Update или DLC, затем подтвердите роль в DBI.</translation>
    </message>
    <message id="Several title groups selected">
        <source></source>
        <translation>Выбрано несколько групп игр</translation>
    </message>
    <message id="Kestrune found %1 related package groups.">
        <source></source>
        <translation type="vanished">Kestrune нашёл групп связанных пакетов: %1.</translation>
    </message>
    <message id="They will be sent sequentially. Review each group and confirm the result on the console.">
        <source></source>
        <translation>Они будут отправлены по очереди. Проверьте каждую группу и подтвердите результат на консоли.</translation>
    </message>
    <message id="The device returned an invalid or oversized folder tree. Cleanup was stopped.">
        <source></source>
        <translation>Устройство вернуло неверное или слишком большое дерево папок. Очистка остановлена.</translation>
    </message>
    <message id="The source or device changed. Prepare the operation again.">
        <source></source>
        <translation>Источник или устройство изменились. Подготовьте операцию заново.</translation>
    </message>
    <message id="DBI install storage is not available">
        <source></source>
        <translation>Хранилище установки DBI недоступно</translation>
    </message>
    <message id="Choose Nintendo Switch packages">
        <source></source>
        <translation>Выберите пакеты Nintendo Switch</translation>
    </message>
    <message id="Nintendo Switch packages">
        <source></source>
        <translation>Пакеты Nintendo Switch</translation>
    </message>
    <message id="Remove %1 macOS metadata files?">
        <source></source>
        <translation type="vanished">Удалить файлы метаданных macOS (%1)?</translation>
    </message>
    <message id="Folder: %1&#10;Total size: %2&#10;Only the listed ._* and .DS_Store files will be removed, including those in subfolders. They contain macOS metadata. Deletion cannot be undone.">
        <source></source>
        <translation>Папка: %1
Общий размер: %2
Будут удалены только перечисленные файлы ._* и .DS_Store, включая файлы во вложенных папках. Они содержат метаданные macOS. Удаление нельзя отменить.</translation>
    </message>
    <message id="Companion files without a matching original: %1. Copying may have been incomplete; cleanup will not restore missing originals.">
        <source></source>
        <translation>Сопутствующих файлов без исходного файла: %1. Копирование могло быть неполным; очистка не восстановит недостающие оригиналы.</translation>
    </message>
    <message id="Original missing">
        <source></source>
        <translation>Оригинал отсутствует</translation>
    </message>
    <message id="Remove %1 files">
        <source></source>
        <translation type="vanished">Удалить файлы (%1)</translation>
    </message>
    <message id="Searching for macOS metadata in %1…">
        <source></source>
        <translation>Поиск метаданных macOS в %1…</translation>
    </message>
    <message id="No macOS metadata files found in %1.">
        <source></source>
        <translation>В %1 не найдено файлов метаданных macOS.</translation>
    </message>
    <message id="Removing macOS metadata: %1 of %2…">
        <source></source>
        <translation>Удаление метаданных macOS: %1 из %2…</translation>
    </message>
    <message id="Removed %1 macOS metadata files.">
        <source></source>
        <translation type="vanished">Удалено файлов метаданных macOS: %1.</translation>
    </message>
    <message id="This destination does not have enough reported free space.">
        <source></source>
        <translation>На этом месте назначения недостаточно свободного места.</translation>
    </message>
    <message id="Kestrune sends the packages to DBI; DBI performs the installation on the console. Compressed NSZ/XCZ packages may require more working space than their file size.">
        <source></source>
        <translation>Kestrune отправляет пакеты в DBI; установку на консоли выполняет DBI. Сжатым пакетам NSZ/XCZ может потребоваться больше рабочего места, чем их размер.</translation>
    </message>
    <message id="%1 — %2 free">
        <source></source>
        <translation>%1 — свободно %2</translation>
    </message>
    <message id="Send Packages to DBI">
        <source></source>
        <translation>Отправка пакетов в DBI</translation>
    </message>
    <message id="Choose the destination before Kestrune starts the transfer.">
        <source></source>
        <translation>Выберите место назначения, прежде чем Kestrune начнёт передачу.</translation>
    </message>
    <message id="Packages">
        <source></source>
        <translation>Пакеты</translation>
    </message>
    <message id="Total">
        <source></source>
        <translation>Всего</translation>
    </message>
    <message id="DBI destination">
        <source></source>
        <translation>Место назначения DBI</translation>
    </message>
    <message id="Send to DBI">
        <source></source>
        <translation>Отправить в DBI</translation>
    </message>
    <message id="Files to remove">
        <source></source>
        <translation>Файлы для удаления</translation>
    </message>
    <message id="DBI save storage is not available">
        <source></source>
        <translation>Хранилище сохранений DBI недоступно</translation>
    </message>
    <message id="Save backup could not be prepared">
        <source></source>
        <translation>Не удалось подготовить резервную копию сохранений</translation>
    </message>
    <message id="A capture storage is not available on this device.">
        <source></source>
        <translation>На этом устройстве нет хранилища снимков.</translation>
    </message>
    <message id="Backup All Saves">
        <source></source>
        <translation>Резервная копия всех сохранений</translation>
    </message>
    <message id="Back Up Here">
        <source></source>
        <translation>Сохранить копию сюда</translation>
    </message>
    <message id="Scanning saves…">
        <source></source>
        <translation>Поиск сохранений…</translation>
    </message>
    <message id="No saves found">
        <source></source>
        <translation>Сохранения не найдены</translation>
    </message>
    <message id="Save backup created">
        <source></source>
        <translation>Резервная копия сохранений создана</translation>
    </message>
    <message id="Import New Captures">
        <source></source>
        <translation>Импорт новых снимков</translation>
    </message>
    <message id="Import Here">
        <source></source>
        <translation>Импортировать сюда</translation>
    </message>
    <message id="Scanning captures…">
        <source></source>
        <translation>Поиск снимков…</translation>
    </message>
    <message id="The device connection changed. Prepare the operation again.">
        <source></source>
        <translation>Подключение устройства изменилось. Подготовьте операцию заново.</translation>
    </message>
    <message id="No new captures found">
        <source></source>
        <translation>Новых снимков нет</translation>
    </message>
    <message id="1 new capture imported">
        <source></source>
        <translation type="vanished">Импортирован 1 новый снимок</translation>
    </message>
    <message id="%1 new captures imported">
        <source></source>
        <translation type="vanished">Импортировано новых снимков: %1</translation>
    </message>
    <message id="New">
        <source></source>
        <translation>Новые</translation>
    </message>
    <message id="Already imported">
        <source></source>
        <translation>Уже импортированы</translation>
    </message>
    <message id="Conflicts">
        <source></source>
        <translation>Конфликты</translation>
    </message>
    <message id="Metadata uncertain">
        <source></source>
        <translation>Метаданные неточны</translation>
    </message>
    <message id="Import %1 Files">
        <source></source>
        <translation type="vanished">Импортировать файлы: %1</translation>
    </message>
    <message id="Conflicts will be kept as separate files. Existing files are never overwritten silently.">
        <source></source>
        <translation>Конфликтующие файлы сохраняются отдельно. Существующие файлы никогда не перезаписываются без предупреждения.</translation>
    </message>
    <message id="Verified local backup">
        <source></source>
        <translation>Локальная копия проверена</translation>
    </message>
    <message id="Backup needs attention">
        <source></source>
        <translation>Копия требует внимания</translation>
    </message>
    <message id="Legacy or unverified manifest">
        <source></source>
        <translation>Устаревший или непроверенный манифест</translation>
    </message>
    <message id="Missing">
        <source></source>
        <translation>Отсутствуют</translation>
    </message>
    <message id="Changed">
        <source></source>
        <translation>Изменены</translation>
    </message>
    <message id="Extra">
        <source></source>
        <translation>Лишние</translation>
    </message>
    <message id="Incomplete">
        <source></source>
        <translation>Не завершены</translation>
    </message>
    <message id="Unreadable">
        <source></source>
        <translation>Не читаются</translation>
    </message>
    <message id="Import Preview">
        <source></source>
        <translation>Предпросмотр импорта</translation>
    </message>
    <message id="Review what Kestrune found before writing files to this computer.">
        <source></source>
        <translation>Проверьте, что нашёл Kestrune, прежде чем файлы будут записаны на этот компьютер.</translation>
    </message>
    <message id="Inspect save backup">
        <source></source>
        <translation>Проверка резервной копии сохранений</translation>
    </message>
    <message id="Check the recorded local files without changing them.">
        <source></source>
        <translation>Проверка записанных локальных файлов без их изменения.</translation>
    </message>
    <message id="Choose folder…">
        <source></source>
        <translation>Выбрать папку…</translation>
    </message>
    <message id="Choose a backup folder to inspect its manifest and exact file inventory.">
        <source></source>
        <translation>Выберите папку резервной копии, чтобы проверить её манифест и точный состав файлов.</translation>
    </message>
    <message id="Reading destination preview…">
        <source></source>
        <translation>Чтение папки назначения…</translation>
    </message>
    <message id="Inspect">
        <source></source>
        <translation>Проверить</translation>
    </message>
    <message id="Backup inspection failed">
        <source></source>
        <translation>Не удалось проверить резервную копию</translation>
    </message>
    <message id="Update service is not configured for this build.">
        <source></source>
        <translation>Служба обновлений не настроена для этой сборки.</translation>
    </message>
    <message id="The update service returned an invalid response.">
        <source></source>
        <translation>Служба обновлений вернула недопустимый ответ.</translation>
    </message>
    <message id="The update manifest is unexpectedly large.">
        <source></source>
        <translation>Манифест обновления неожиданно велик.</translation>
    </message>
    <message id="The update manifest is invalid.">
        <source></source>
        <translation>Манифест обновления недействителен.</translation>
    </message>
    <message id="The update link is not from the configured release host.">
        <source></source>
        <translation>Ссылка на обновление ведёт не на настроенный сервер выпусков.</translation>
    </message>
    <message id="This build's version cannot be compared with the release feed.">
        <source></source>
        <translation>Версию этой сборки невозможно сравнить с лентой выпусков.</translation>
    </message>
    <message id="Download size: %1. The file opens in your browser.">
        <source></source>
        <translation>Размер загрузки: %1. Файл откроется в браузере.</translation>
    </message>
    <message id="Version %1 is available">
        <source></source>
        <translation>Доступна версия %1</translation>
    </message>
    <message id="Update channel: Stable">
        <source></source>
        <translation>Канал обновлений: стабильный</translation>
    </message>
    <message id="Update channel: Beta">
        <source></source>
        <translation>Канал обновлений: бета</translation>
    </message>
    <message id="Update service not configured">
        <source></source>
        <translation>Служба обновлений не настроена</translation>
    </message>
    <message id="A production release host must be configured before public distribution.">
        <source></source>
        <translation>Перед публичным распространением необходимо настроить рабочий сервер выпусков.</translation>
    </message>
    <message id="You’re up to date">
        <source></source>
        <translation>Установлена последняя версия</translation>
    </message>
    <message id="The configured release feed lists version %1 as the latest available version.">
        <source></source>
        <translation>В настроенной ленте выпусков последней доступной указана версия %1.</translation>
    </message>
    <message id="This build is newer than the published release">
        <source></source>
        <translation>Эта сборка новее опубликованного выпуска</translation>
    </message>
    <message id="The update feed currently lists %1 (%2); this installed build is newer.">
        <source></source>
        <translation>Сейчас в ленте обновлений указана версия %1 (%2); установленная сборка новее.</translation>
    </message>
    <message id="Could not check for updates">
        <source></source>
        <translation>Не удалось проверить обновления</translation>
    </message>
    <message id="Check for Updates…">
        <source></source>
        <translation>Проверить обновления…</translation>
    </message>
    <message id="Connect Switch in DBI and keep the SD Card storage available.">
        <source></source>
        <translation>Подключите Switch в DBI и оставьте хранилище SD-карты доступным.</translation>
    </message>
    <message id="The recorded Switch storage is unavailable or ambiguous. Reconnect the same SD Card before recovering this translation.">
        <source></source>
        <translation>Записанное хранилище Switch недоступно или неоднозначно. Подключите ту же SD-карту заново, прежде чем восстанавливать этот перевод.</translation>
    </message>
    <message id="Reading operation status">
        <source></source>
        <translation>Чтение состояния операции</translation>
    </message>
    <message id="Managed translation operation completed.">
        <source></source>
        <translation>Операция с управляемым переводом завершена.</translation>
    </message>
    <message id="SWITCH HUB">
        <source></source>
        <translation>SWITCH-ХАБ</translation>
    </message>
    <message id="Translations">
        <source></source>
        <translation>Переводы</translation>
    </message>
    <message id="Switch Wiki">
        <source></source>
        <translation>Switch Wiki</translation>
    </message>
    <message id="Game Library">
        <source></source>
        <translation>Библиотека игр</translation>
    </message>
    <message id="Installed games reported by DBI MTP">
        <source></source>
        <translation>Установленные игры по данным DBI MTP</translation>
    </message>
    <message id="Search installed games">
        <source></source>
        <translation>Поиск установленных игр</translation>
    </message>
    <message id="Clear search">
        <source></source>
        <translation>Очистить поиск</translation>
    </message>
    <message id="%1 games">
        <source></source>
        <translation type="vanished">Игр: %1</translation>
    </message>
    <message id="Sort games">
        <source></source>
        <translation>Сортировка игр</translation>
    </message>
    <message id="Title">
        <source></source>
        <translation>Название</translation>
    </message>
    <message id="Recently changed">
        <source></source>
        <translation>Недавно изменённые</translation>
    </message>
    <message id="Reading installed games…">
        <source></source>
        <translation>Чтение установленных игр…</translation>
    </message>
    <message id="No installed games found">
        <source></source>
        <translation>Установленные игры не найдены</translation>
    </message>
    <message id="Run Kestrune Sync from Homebrew Menu, then restart DBI MTP. Kestrune will show installed games, play time, launch count, and cover art.">
        <source></source>
        <translation>Запустите Kestrune Sync из Homebrew Menu, затем перезапустите DBI MTP. Kestrune покажет установленные игры, время игры, число запусков и обложки.</translation>
    </message>
    <message id="DBI did not return any game folders. Refresh the library or restart the MTP responder.">
        <source></source>
        <translation>DBI не вернул ни одной папки игр. Обновите библиотеку или перезапустите MTP-ответчик.</translation>
    </message>
    <message id="No matching games">
        <source></source>
        <translation>Подходящих игр нет</translation>
    </message>
    <message id="Try another title or clear the search field.">
        <source></source>
        <translation>Попробуйте другое название или очистите поле поиска.</translation>
    </message>
    <message id="CONNECTED LIBRARY">
        <source></source>
        <translation>ПОДКЛЮЧЁННАЯ БИБЛИОТЕКА</translation>
    </message>
    <message id="Games reported by DBI">
        <source></source>
        <translation>Игры по данным DBI</translation>
    </message>
    <message id="Browse game folders returned by DBI MTP. Optional Kestrune Sync metadata adds play time, launch count, and cover art.">
        <source></source>
        <translation>Просматривайте папки игр, которые возвращает DBI MTP. Необязательные метаданные Kestrune Sync добавляют время игры, число запусков и обложки.</translation>
    </message>
    <message id="Installed games">
        <source></source>
        <translation>Установлено игр</translation>
    </message>
    <message id="Combined exports">
        <source></source>
        <translation>Всего экспортов</translation>
    </message>
    <message id="Play time">
        <source></source>
        <translation>Время игры</translation>
    </message>
    <message id="Installed">
        <source></source>
        <translation>Установлено</translation>
    </message>
    <message id="%1 launches">
        <source></source>
        <translation type="vanished">Запусков: %1</translation>
    </message>
    <message id="Open game details">
        <source></source>
        <translation>Открыть сведения об игре</translation>
    </message>
    <message id="Games">
        <source></source>
        <translation>Игры</translation>
    </message>
    <message id="General">
        <source></source>
        <translation>Основные</translation>
    </message>
    <message id="Appearance">
        <source></source>
        <translation>Оформление</translation>
    </message>
    <message id="Agent Access">
        <source></source>
        <translation>Доступ агентов</translation>
    </message>
    <message id="Feedback">
        <source></source>
        <translation>Отзыв</translation>
    </message>
    <message id="About">
        <source></source>
        <translation>О программе</translation>
    </message>
    <message id="Set the language and device discovery behavior.">
        <source></source>
        <translation>Язык и поведение при обнаружении устройств.</translation>
    </message>
    <message id="Preferences">
        <source></source>
        <translation>Настройки</translation>
    </message>
    <message id="These settings apply immediately.">
        <source></source>
        <translation>Эти настройки применяются сразу.</translation>
    </message>
    <message id="Language">
        <source></source>
        <translation>Язык</translation>
    </message>
    <message id="Choose the app language or follow the system setting.">
        <source></source>
        <translation>Выберите язык приложения или используйте системный.</translation>
    </message>
    <message id="Automatic connection">
        <source></source>
        <translation>Автоматическое подключение</translation>
    </message>
    <message id="Connect when a compatible MTP device is discovered.">
        <source></source>
        <translation>Подключаться при обнаружении совместимого MTP-устройства.</translation>
    </message>
    <message id="Connect to discovered devices automatically">
        <source></source>
        <translation>Автоматически подключаться к обнаруженным устройствам</translation>
    </message>
    <message id="Search index">
        <source></source>
        <translation>Поисковый индекс</translation>
    </message>
    <message id="Delete the saved index. Kestrune will rebuild it during the next search.">
        <source></source>
        <translation>Удалить сохранённый индекс. Kestrune перестроит его при следующем поиске.</translation>
    </message>
    <message id="Rebuild Search Index">
        <source></source>
        <translation>Перестроить поисковый индекс</translation>
    </message>
    <message id="The search index will be rebuilt during the next search.">
        <source></source>
        <translation>Поисковый индекс будет перестроен при следующем поиске.</translation>
    </message>
    <message id="Choose how Kestrune looks on this computer.">
        <source></source>
        <translation>Выберите, как Kestrune выглядит на этом компьютере.</translation>
    </message>
    <message id="Theme">
        <source></source>
        <translation>Тема</translation>
    </message>
    <message id="Use the system appearance or keep one theme.">
        <source></source>
        <translation>Следовать системному оформлению или всегда использовать одну тему.</translation>
    </message>
    <message id="Interface theme">
        <source></source>
        <translation>Тема интерфейса</translation>
    </message>
    <message id="The system option follows your desktop's light or dark setting.">
        <source></source>
        <translation>Вариант «Как в системе» следует светлой или тёмной настройке вашего рабочего стола.</translation>
    </message>
    <message id="Text size">
        <source></source>
        <translation>Размер текста</translation>
    </message>
    <message id="Make text and controls more comfortable to read.">
        <source></source>
        <translation>Сделайте текст и элементы управления удобнее для чтения.</translation>
    </message>
    <message id="Launches">
        <source></source>
        <translation>Запуски</translation>
    </message>
    <message id="Last played">
        <source></source>
        <translation>Последний запуск</translation>
    </message>
    <message id="INSTALLED">
        <source></source>
        <translation>УСТАНОВЛЕНО</translation>
    </message>
    <message id="Statistics and artwork were read from the Kestrune Sync snapshot on this device.">
        <source></source>
        <translation>Статистика и обложка прочитаны из снимка Kestrune Sync на этом устройстве.</translation>
    </message>
    <message id="Run Kestrune Sync from Homebrew Menu, then restart DBI MTP to add verified play time, launch count, and cover art.">
        <source></source>
        <translation>Запустите Kestrune Sync из Homebrew Menu, затем перезапустите DBI MTP, чтобы добавить проверенное время в игре, число запусков и обложку.</translation>
    </message>
    <message id="Game actions">
        <source></source>
        <translation>Действия с игрой</translation>
    </message>
    <message id="Manage translation package">
        <source></source>
        <translation>Управлять пакетом перевода</translation>
    </message>
    <message id="Open translation packages for the confirmed title ID %1">
        <source></source>
        <translation>Открыть пакеты перевода для подтверждённого ID игры %1</translation>
    </message>
    <message id="A verified title ID is unavailable, so title-specific actions are hidden.">
        <source></source>
        <translation>Проверенный ID игры недоступен, поэтому действия для этой игры скрыты.</translation>
    </message>
    <message id="Back up all saves…">
        <source></source>
        <translation>Создать резервную копию всех сохранений…</translation>
    </message>
    <message id="Inspect a save backup…">
        <source></source>
        <translation>Проверить копию сохранений…</translation>
    </message>
    <message id="Import new captures…">
        <source></source>
        <translation>Импортировать новые снимки…</translation>
    </message>
    <message id="Save backup and capture actions are global for the connected device.">
        <source></source>
        <translation>Копирование сохранений и импорт снимков действуют на всё подключённое устройство.</translation>
    </message>
    <message id="Open package contents">
        <source></source>
        <translation>Открыть содержимое пакета</translation>
    </message>
    <message id="Our translations">
        <source></source>
        <translation>Наши переводы</translation>
    </message>
    <message id="Choose a verified LayeredFS package on this computer and Kestrune will merge it into the connected Switch SD card.">
        <source></source>
        <translation>Выберите проверенный пакет LayeredFS на этом компьютере, и Kestrune объединит его с SD-картой подключённой Switch.</translation>
    </message>
    <message id="Original translation credits are preserved in each package.">
        <source></source>
        <translation>Авторство оригинальных переводов сохраняется в каждом пакете.</translation>
    </message>
    <message id="SD card ready">
        <source></source>
        <translation>SD-карта готова</translation>
    </message>
    <message id="Connect the Switch, open DBI → Run MTP responder, and keep the SD Card storage available.">
        <source></source>
        <translation>Подключите Switch, откройте DBI → Run MTP responder и оставьте хранилище SD Card доступным.</translation>
    </message>
    <message id="Verified on hardware">
        <source></source>
        <translation>Проверено на устройстве</translation>
    </message>
    <message id="Test build">
        <source></source>
        <translation>Тестовая сборка</translation>
    </message>
    <message id="Title ID %1">
        <source></source>
        <translation>Title ID %1</translation>
    </message>
    <message id="Switch adaptation">
        <source></source>
        <translation>Адаптация для Switch</translation>
    </message>
    <message id="Choose package and install">
        <source></source>
        <translation>Выбрать пакет и установить</translation>
    </message>
    <message id="Translation package preview">
        <source></source>
        <translation>Предпросмотр пакета перевода</translation>
    </message>
    <message id="Device: %1">
        <source></source>
        <translation>Устройство: %1</translation>
    </message>
    <message id="Package %1 · %2 files · %3">
        <source></source>
        <translation type="vanished">Пакет %1 · файлов: %2 · %3</translation>
    </message>
    <message id="Actions: %1. Backups: %2.">
        <source></source>
        <translation>Действия: %1. Резервные копии: %2.</translation>
    </message>
    <message id="%1 %2">
        <source></source>
        <translation>%1 %2</translation>
    </message>
    <message id="Choose Image">
        <source></source>
        <translation>Выбрать изображение</translation>
    </message>
    <message id="Choose">
        <source></source>
        <translation>Выбрать</translation>
    </message>
    <message id="Images">
        <source></source>
        <translation>Изображения</translation>
    </message>
    <message id="Tell us what broke, ask a question, or suggest an improvement.">
        <source></source>
        <translation>Расскажите, что сломалось, задайте вопрос или предложите улучшение.</translation>
    </message>
    <message id="Telegram">
        <source></source>
        <translation>Telegram</translation>
    </message>
    <message id="We only use it to reply to this message.">
        <source></source>
        <translation>Мы используем его только для ответа на это сообщение.</translation>
    </message>
    <message id="Message">
        <source></source>
        <translation>Сообщение</translation>
    </message>
    <message id="What happened, what does not work, or what would you like to see?">
        <source></source>
        <translation>Что случилось, что не работает или что бы вы хотели увидеть?</translation>
    </message>
    <message id="Remove Screenshot">
        <source></source>
        <translation>Убрать снимок экрана</translation>
    </message>
    <message id="Screenshot (optional, up to 5 MB)">
        <source></source>
        <translation>Снимок экрана (необязательно, до 5 МБ)</translation>
    </message>
    <message id="I agree to send my Telegram username, message, and optional screenshot for a reply to this request.">
        <source></source>
        <translation>Я согласен отправить своё имя пользователя Telegram, сообщение и необязательный снимок экрана, чтобы получить ответ на этот запрос.</translation>
    </message>
    <message id="%1 / 4000">
        <source></source>
        <translation>%1 / 4000</translation>
    </message>
    <message id="No image selected">
        <source></source>
        <translation>Изображение не выбрано</translation>
    </message>
    <message id="Version and application information.">
        <source></source>
        <translation>Версия и сведения о приложении.</translation>
    </message>
    <message id="Native MTP file transfer for Linux.">
        <source></source>
        <translation>Нативная передача файлов по MTP для Linux.</translation>
    </message>
    <message id="Built for direct, predictable transfers over USB.">
        <source></source>
        <translation>Создано для прямой и предсказуемой передачи по USB.</translation>
    </message>
    <message id="Linux, Qt 6.4 or newer">
        <source></source>
        <translation>Linux, Qt 6.4 или новее</translation>
    </message>
    <message id="What’s new in this build">
        <source></source>
        <translation>Что нового в этой сборке</translation>
    </message>
    <message id="Check for Updates">
        <source></source>
        <translation>Проверить обновления</translation>
    </message>
    <message id="Last checked %1">
        <source></source>
        <translation>Последняя проверка: %1</translation>
    </message>
    <message id="Device status">
        <source></source>
        <translation>Состояние устройства</translation>
    </message>
    <message id="List files">
        <source></source>
        <translation>Список файлов</translation>
    </message>
    <message id="Search device files">
        <source></source>
        <translation>Поиск файлов на устройстве</translation>
    </message>
    <message id="Read favorites">
        <source></source>
        <translation>Чтение избранного</translation>
    </message>
    <message id="Open device folders">
        <source></source>
        <translation>Открытие папок устройства</translation>
    </message>
    <message id="List transfer operations">
        <source></source>
        <translation>Список операций передачи</translation>
    </message>
    <message id="Plan transfers">
        <source></source>
        <translation>Планирование передач</translation>
    </message>
    <message id="Commit transfers">
        <source></source>
        <translation>Запуск передач</translation>
    </message>
    <message id="Read operation status">
        <source></source>
        <translation>Чтение состояния операции</translation>
    </message>
    <message id="Cancel operations">
        <source></source>
        <translation>Отмена операций</translation>
    </message>
    <message id="Queue transfers">
        <source></source>
        <translation>Постановка передач в очередь</translation>
    </message>
    <message id="Remove">
        <source></source>
        <translation>Убрать</translation>
    </message>
    <message id="Control local automation access to Kestrune transfers.">
        <source></source>
        <translation>Управление доступом локальной автоматизации к передачам Kestrune.</translation>
    </message>
    <message id="Local automation">
        <source></source>
        <translation>Локальная автоматизация</translation>
    </message>
    <message id="The bridge is disabled by default. Access is limited to the roots and actions selected here.">
        <source></source>
        <translation>По умолчанию мост выключен. Доступ ограничен выбранными здесь корнями и действиями.</translation>
    </message>
    <message id="Enable local automation bridge">
        <source></source>
        <translation>Включить мост локальной автоматизации</translation>
    </message>
    <message id="Enable bridge">
        <source></source>
        <translation>Включить мост</translation>
    </message>
    <message id="Allow local processes running under this user account to request approved operations.">
        <source></source>
        <translation>Разрешить локальным процессам этой учётной записи запрашивать разрешённые операции.</translation>
    </message>
    <message id="Unattended access applies only to the allowed source and destination folders. Plans and integrity checks are always required.">
        <source></source>
        <translation>Доступ без подтверждения действует только для разрешённых исходных папок и папок назначения. Планы и проверки целостности обязательны всегда.</translation>
    </message>
    <message id="Add Folder">
        <source></source>
        <translation>Добавить папку</translation>
    </message>
    <message id="Source folders">
        <source></source>
        <translation>Исходные папки</translation>
    </message>
    <message id="Only files inside these folders can be planned for transfer.">
        <source></source>
        <translation>Планировать передачу можно только для файлов внутри этих папок.</translation>
    </message>
    <message id="SD destination roots">
        <source></source>
        <translation>Корни назначения на SD</translation>
    </message>
    <message id="Only these absolute device paths can receive a transfer.">
        <source></source>
        <translation>Принимать передачу могут только эти абсолютные пути устройства.</translation>
    </message>
    <message id="Add">
        <source></source>
        <translation>Добавить</translation>
    </message>
    <message id="Replace">
        <source></source>
        <translation>Заменить</translation>
    </message>
    <message id="Unchanged">
        <source></source>
        <translation>Без изменений</translation>
    </message>
    <message id="Conflict">
        <source></source>
        <translation>Конфликт</translation>
    </message>
    <message id="Files owned by another package are present. Installation is blocked.">
        <source></source>
        <translation>Есть файлы, принадлежащие другому пакету. Установка заблокирована.</translation>
    </message>
    <message id="Planned changes">
        <source></source>
        <translation>Запланированные изменения</translation>
    </message>
    <message id="Approve and install">
        <source></source>
        <translation>Подтвердить и установить</translation>
    </message>
    <message id="Choose a package from the Translations screen to preview it.">
        <source></source>
        <translation type="vanished">Выберите пакет на экране «Переводы», чтобы просмотреть его.</translation>
    </message>
    <message id="Installed translations">
        <source></source>
        <translation>Установленные переводы</translation>
    </message>
    <message id="Choose package…">
        <source></source>
        <translation>Выбрать пакет…</translation>
    </message>
    <message id="Choose translation folder">
        <source></source>
        <translation>Выберите папку перевода</translation>
    </message>
    <message id="Preview">
        <source></source>
        <translation>Просмотр</translation>
    </message>
    <message id="Package could not be inspected">
        <source></source>
        <translation>Не удалось проверить пакет</translation>
    </message>
    <message id="OK">
        <source></source>
        <translation>OK</translation>
    </message>
    <message id="Screenshots coming soon">
        <source></source>
        <translation>Скриншоты скоро появятся</translation>
    </message>
    <message id="Translation screenshots">
        <source></source>
        <translation>Скриншоты перевода</translation>
    </message>
    <message id="Practical Switch guides in one place.">
        <source></source>
        <translation>Практичные руководства по Switch в одном месте.</translation>
    </message>
    <message id="Our short routes use material from UltraNX Wiki. Open the full source when a guide involves NAND, emuMMC, firmware, or overclocking.">
        <source></source>
        <translation>Наши краткие инструкции основаны на материалах UltraNX Wiki. Откройте полный источник, если руководство касается NAND, emuMMC, прошивки или разгона.</translation>
    </message>
    <message id="Open guide">
        <source></source>
        <translation>Открыть руководство</translation>
    </message>
    <message id="UltraNX installation and updates">
        <source></source>
        <translation>Установка и обновление UltraNX</translation>
    </message>
    <message id="Clean installation, update methods, and what to preserve on the SD card.">
        <source></source>
        <translation>Чистая установка, способы обновления и что сохранить на SD-карте.</translation>
    </message>
    <message id="Backups and emuMMC">
        <source></source>
        <translation>Резервные копии и emuMMC</translation>
    </message>
    <message id="SysNAND, keys, emuMMC, and save backup routes before risky changes.">
        <source></source>
        <translation>SysNAND, ключи, emuMMC и резервные копии сохранений перед рискованными изменениями.</translation>
    </message>
    <message id="Move to a new SD card">
        <source></source>
        <translation>Переезд на новую SD-карту</translation>
    </message>
    <message id="Choose the route for file-based emuMMC, partition emuMMC, or no emuMMC.">
        <source></source>
        <translation>Выберите путь для файлового emuMMC, emuMMC на разделе или без emuMMC.</translation>
    </message>
    <message id="Update HOS">
        <source></source>
        <translation>Обновление HOS</translation>
    </message>
    <message id="Compatibility checks and the recommended firmware update sequence.">
        <source></source>
        <translation>Проверка совместимости и рекомендуемый порядок обновления прошивки.</translation>
    </message>
    <message id="Fix Switch Wi-Fi">
        <source></source>
        <translation>Исправление Wi-Fi на Switch</translation>
    </message>
    <message id="Router channels, WPA modes, and the advanced region-change route.">
        <source></source>
        <translation>Каналы роутера, режимы WPA и продвинутый способ смены региона.</translation>
    </message>
    <message id="Performance, FPS, and mods">
        <source></source>
        <translation>Производительность, FPS и моды</translation>
    </message>
    <message id="Ultra OC profiles, FPSLocker, dock mode, modifications, and safe limits.">
        <source></source>
        <translation>Профили Ultra OC, FPSLocker, режим дока, модификации и безопасные пределы.</translation>
    </message>
    <message id="Copy">
        <source></source>
        <translation>Копировать</translation>
    </message>
    <message id="Show in File Manager">
        <source></source>
        <translation>Показать в файловом менеджере</translation>
    </message>
    <message id="Email…">
        <source></source>
        <translation>Отправить по почте…</translation>
    </message>
    <message id="Share…">
        <source></source>
        <translation>Поделиться…</translation>
    </message>
    <message id="Save…">
        <source></source>
        <translation>Сохранить…</translation>
    </message>
    <message id="Saving…">
        <source></source>
        <translation>Сохранение…</translation>
    </message>
    <message id="Saved">
        <source></source>
        <translation>Сохранено</translation>
    </message>
    <message id="Could Not Save File">
        <source></source>
        <translation>Не удалось сохранить файл</translation>
    </message>
    <message id="Unknown error">
        <source></source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message id="Dimensions">
        <source></source>
        <translation>Размеры</translation>
    </message>
    <message id="Open with Default Application">
        <source></source>
        <translation>Открыть в приложении по умолчанию</translation>
    </message>
    <message id="Preparing">
        <source></source>
        <translation>Подготовка</translation>
    </message>
    <message id="Enabled">
        <source></source>
        <translation>Включён</translation>
    </message>
    <message id="Disabled">
        <source></source>
        <translation>Отключён</translation>
    </message>
    <message id="Partial">
        <source></source>
        <translation>Частично</translation>
    </message>
    <message id="Unknown version">
        <source></source>
        <translation>Версия неизвестна</translation>
    </message>
    <message id="Disable">
        <source></source>
        <translation>Отключить</translation>
    </message>
    <message id="Rollback">
        <source></source>
        <translation>Откатить</translation>
    </message>
    <message id="Allowed actions">
        <source></source>
        <translation>Разрешённые действия</translation>
    </message>
    <message id="Autonomous transfers">
        <source></source>
        <translation>Автономные передачи</translation>
    </message>
    <message id="Transfer without asking each time">
        <source></source>
        <translation>Передавать без подтверждения</translation>
    </message>
    <message id="Allow agents to send new files and folders using reviewed plans, without an approval dialog.">
        <source></source>
        <translation>Разрешить агентам отправлять новые файлы и папки по проверенным планам без окна подтверждения.</translation>
    </message>
    <message id="Replace existing files without asking">
        <source></source>
        <translation>Заменять существующие файлы без подтверждения</translation>
    </message>
    <message id="Allow agents to replace matching files inside the allowed folders. Other files are preserved.">
        <source></source>
        <translation>Разрешить агентам заменять совпадающие файлы в разрешённых папках. Остальные файлы сохраняются.</translation>
    </message>
    <message id="Both permissions are off by default. System NAND writes still require confirmation.">
        <source></source>
        <translation>Оба разрешения по умолчанию выключены. Запись в системную NAND всё равно требует подтверждения.</translation>
    </message>
    <message id="CLI command">
        <source></source>
        <translation>Команда CLI</translation>
    </message>
    <message id="Choose an allowed source folder">
        <source></source>
        <translation>Выберите разрешённую исходную папку</translation>
    </message>
    <message id="Allow">
        <source></source>
        <translation>Разрешить</translation>
    </message>
    <message id="No source folders allowed.">
        <source></source>
        <translation>Нет разрешённых исходных папок.</translation>
    </message>
    <message id="No SD destination roots allowed.">
        <source></source>
        <translation>Нет разрешённых корней назначения на SD.</translation>
    </message>
    <message id="Copy command">
        <source></source>
        <translation>Скопировать команду</translation>
    </message>
    <message id="Bug">
        <source></source>
        <translation>Ошибка</translation>
    </message>
    <message id="Idea">
        <source></source>
        <translation>Идея</translation>
    </message>
    <message id="Question">
        <source></source>
        <translation>Вопрос</translation>
    </message>
    <message id="Other">
        <source></source>
        <translation>Другое</translation>
    </message>
    <message id="Kestrune feedback: %1">
        <source></source>
        <translation>Отзыв о Kestrune: %1</translation>
    </message>
    <message id="Could not read the selected image.">
        <source></source>
        <translation>Не удалось прочитать выбранное изображение.</translation>
    </message>
    <message id="The image is larger than 5 MB.">
        <source></source>
        <translation>Изображение больше 5 МБ.</translation>
    </message>
    <message id="The selected file is not an image.">
        <source></source>
        <translation>Выбранный файл не является изображением.</translation>
    </message>
    <message id="Could not prepare the screenshot attachment.">
        <source></source>
        <translation>Не удалось подготовить вложение со снимком экрана.</translation>
    </message>
    <message id="Email prepared. Review it and press Send in your email app.">
        <source></source>
        <translation>Письмо подготовлено. Проверьте его и нажмите «Отправить» в почтовом приложении.</translation>
    </message>
    <message id="No email app is available. The feedback was copied to the clipboard.">
        <source></source>
        <translation>Почтовое приложение недоступно. Отзыв скопирован в буфер обмена.</translation>
    </message>
    <message id="Email prepared. The message was also copied; attach the selected screenshot manually.">
        <source></source>
        <translation>Письмо подготовлено. Сообщение также скопировано; приложите выбранный снимок экрана вручную.</translation>
    </message>
    <message id="Version %1 (%2)">
        <source></source>
        <translation>Версия %1 (%2)</translation>
    </message>
    <message id="Software Updates">
        <source></source>
        <translation>Обновления программы</translation>
    </message>
    <message id="Kestrune checks for updates when it opens.">
        <source></source>
        <translation>Kestrune проверяет обновления при запуске.</translation>
    </message>
    <message id="Checking for updates…">
        <source></source>
        <translation>Проверка обновлений…</translation>
    </message>
    <message id="Contacting the configured release host…">
        <source></source>
        <translation>Связь с настроенным сервером выпусков…</translation>
    </message>
    <message id="Install Update…">
        <source></source>
        <translation>Установить обновление…</translation>
    </message>
    <message id="Enter an absolute path without . or .. components.">
        <source></source>
        <translation>Введите абсолютный путь без компонентов . и ..</translation>
    </message>
    <message id="Prepare Email">
        <source></source>
        <translation>Подготовить письмо</translation>
    </message>
    <message id="Opens your email app with the feedback ready to send.">
        <source></source>
        <translation>Открывает почтовое приложение с готовым к отправке отзывом.</translation>
    </message>
    <message id="The console cannot store %1. %2">
        <source></source>
        <translation>Консоль не может сохранить %1. %2</translation>
    </message>
    <message id="The console removes spaces at the start and end of a name, so “%1” would not keep its name. Rename it, then try again.">
        <source></source>
        <translation>Консоль удаляет пробелы в начале и в конце имени, поэтому «%1» не сохранит своё имя. Переименуйте его и повторите попытку.</translation>
    </message>
    <message id="Kestrune put back the files an interrupted translation operation had left on the Switch, so the preview is out of date. Prepare a new preview, then try again.">
        <source></source>
        <translation>Kestrune вернул на место файлы, оставленные на Switch прерванной операцией с переводом, поэтому предпросмотр устарел. Подготовьте новый предпросмотр и повторите попытку.</translation>
    </message>
    <message id="DBI">
        <source></source>
        <translation>DBI</translation>
    </message>
    <message id="Connect Switch in DBI">
        <source></source>
        <translation>Подключите Switch в DBI</translation>
    </message>
    <message id="The update server did not answer in time.">
        <source></source>
        <translation>Сервер обновлений не ответил вовремя.</translation>
    </message>
    <message id="No private network address. Connect this computer to a local network.">
        <source></source>
        <translation>Нет адреса в частной сети. Подключите этот компьютер к локальной сети.</translation>
    </message>
    <message id="Enabled for this user account; source and device destination roots are enforced at execution.">
        <source></source>
        <translation>Включено для этой учётной записи; корневые папки источника и назначения на устройстве проверяются при выполнении.</translation>
    </message>
    <message id="Disabled. Enable it in Settings › Agent Access before using local automation.">
        <source></source>
        <translation>Выключено. Включите его в Настройки › Доступ агентов, прежде чем использовать локальную автоматизацию.</translation>
    </message>
    <message id="Local automation bridge">
        <source></source>
        <translation>Мост локальной автоматизации</translation>
    </message>
    <message id="FAVORITES">
        <source></source>
        <translation>ИЗБРАННОЕ</translation>
    </message>
    <message id="STORAGES">
        <source></source>
        <translation>ХРАНИЛИЩА</translation>
    </message>
    <message id="Not sent: the upload stopped before this item.">
        <source></source>
        <translation>Не отправлено: загрузка остановилась раньше этого элемента.</translation>
    </message>
    <message id="“%1” is already in “%2”. DBI does not take a package whose name is already there: remove that file on the console or rename the package, then send it again.">
        <source></source>
        <translation>«%1» уже есть в «%2». DBI не принимает пакет, имя которого там уже занято: удалите этот файл на консоли или переименуйте пакет, затем отправьте его снова.</translation>
    </message>
    <message id="Already in “%1”: %2. DBI does not take a package whose name is already there; remove that file on the console or rename the package first.">
        <source></source>
        <translation>Уже есть в «%1»: %2. DBI не принимает пакет, имя которого там уже занято; сначала удалите этот файл на консоли или переименуйте пакет.</translation>
    </message>
    <message id="Saved to this computer">
        <source></source>
        <translation>Сохранено на этом компьютере</translation>
    </message>
    <message id="Demo mode does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>Демо-режим не обслуживает агентов: мост не слушает, поэтому ни одна команда не доходит до Kestrune. Агенты обслуживаются, когда Kestrune запущен обычным образом или в режиме staging.</translation>
    </message>
    <message id="The switch simulator does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>Симулятор Switch не обслуживает агентов: мост не слушает, поэтому ни одна команда не доходит до Kestrune. Агенты обслуживаются, когда Kestrune запущен обычным образом или в режиме staging.</translation>
    </message>
    <message id="This launch does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>Этот запуск не обслуживает агентов: мост не слушает, поэтому ни одна команда не доходит до Kestrune. Агенты обслуживаются, когда Kestrune запущен обычным образом или в режиме staging.</translation>
    </message>
    <message id="Only the beginning of this file is shown.">
        <source></source>
        <translation>Показано только начало этого файла.</translation>
    </message>
    <message id="Loading…">
        <source></source>
        <translation>Загрузка…</translation>
    </message>
    <message id="%n files · %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n файл · %1</numerusform>
            <numerusform>%n файла · %1</numerusform>
            <numerusform>%n файлов · %1</numerusform>
        </translation>
    </message>
    <message id="%n bytes" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n байт</numerusform>
            <numerusform>%n байта</numerusform>
            <numerusform>%n байт</numerusform>
        </translation>
    </message>
    <message id="%Ln new captures imported" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Импортирован %Ln новый снимок</numerusform>
            <numerusform>Импортировано %Ln новых снимка</numerusform>
            <numerusform>Импортировано %Ln новых снимков</numerusform>
        </translation>
    </message>
    <message id="Import %Ln Files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Импортировать %Ln файл</numerusform>
            <numerusform>Импортировать %Ln файла</numerusform>
            <numerusform>Импортировать %Ln файлов</numerusform>
        </translation>
    </message>
    <message id="%Ln bytes" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln байт</numerusform>
            <numerusform>%Ln байта</numerusform>
            <numerusform>%Ln байт</numerusform>
        </translation>
    </message>
    <message id="%Ln items" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln объект</numerusform>
            <numerusform>%Ln объекта</numerusform>
            <numerusform>%Ln объектов</numerusform>
        </translation>
    </message>
    <message id="%Ln selected · %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Выбран %Ln объект · %1</numerusform>
            <numerusform>Выбрано %Ln объекта · %1</numerusform>
            <numerusform>Выбрано %Ln объектов · %1</numerusform>
        </translation>
    </message>
    <message id="%n games" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n игра</numerusform>
            <numerusform>%n игры</numerusform>
            <numerusform>%n игр</numerusform>
        </translation>
    </message>
    <message id="%n launches" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n запуск</numerusform>
            <numerusform>%n запуска</numerusform>
            <numerusform>%n запусков</numerusform>
        </translation>
    </message>
    <message id="Kestrune checks for updates when you choose Check for Updates.">
        <source></source>
        <translation>Kestrune проверяет обновления, когда вы нажимаете «Проверить обновления».</translation>
    </message>
    <message id="Delete %Ln items?" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Удалить %Ln объект?</numerusform>
            <numerusform>Удалить %Ln объекта?</numerusform>
            <numerusform>Удалить %Ln объектов?</numerusform>
        </translation>
    </message>
    <message id="%Ln completed, %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln передача завершена, %1</numerusform>
            <numerusform>%Ln передачи завершены, %1</numerusform>
            <numerusform>%Ln передач завершено, %1</numerusform>
        </translation>
    </message>
    <message id="%Ln need attention" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln требует внимания</numerusform>
            <numerusform>%Ln требуют внимания</numerusform>
            <numerusform>%Ln требуют внимания</numerusform>
        </translation>
    </message>
    <message id="Package %1 · %n files · %2" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Пакет %1 · %n файл · %2</numerusform>
            <numerusform>Пакет %1 · %n файла · %2</numerusform>
            <numerusform>Пакет %1 · %n файлов · %2</numerusform>
        </translation>
    </message>
    <message id="The update server could not be found. Check the network connection, then try again.">
        <source></source>
        <translation>Сервер обновлений не найден. Проверьте подключение к сети и повторите попытку.</translation>
    </message>
    <message id="Kestrune could not reach the update server. Check the network connection, then try again.">
        <source></source>
        <translation>Kestrune не удалось связаться с сервером обновлений. Проверьте подключение к сети и повторите попытку.</translation>
    </message>
    <message id="The update server’s identity could not be verified, so Kestrune did not trust its answer.">
        <source></source>
        <translation>Не удалось подтвердить подлинность сервера обновлений, поэтому Kestrune не доверился его ответу.</translation>
    </message>
    <message id="The proxy did not pass the request on to the update server. Check the proxy settings, then try again.">
        <source></source>
        <translation>Прокси-сервер не передал запрос серверу обновлений. Проверьте настройки прокси и повторите попытку.</translation>
    </message>
    <message id="The update server sent the request on to an address Kestrune does not follow.">
        <source></source>
        <translation>Сервер обновлений перенаправил запрос на адрес, по которому Kestrune не переходит.</translation>
    </message>
    <message id="Kestrune could not get an answer from the update server.">
        <source></source>
        <translation>Kestrune не получил ответа от сервера обновлений.</translation>
    </message>
    <message id="Another program is using the portal’s network port. Quit it or try again later.">
        <source></source>
        <translation>Сетевой порт портала занят другой программой. Закройте её или повторите попытку позже.</translation>
    </message>
    <message id="The system did not allow Kestrune to accept connections from the network.">
        <source></source>
        <translation>Система не разрешила Kestrune принимать подключения из сети.</translation>
    </message>
    <message id="Kestrune could not accept connections from the network on this computer.">
        <source></source>
        <translation>Kestrune не удалось принимать подключения из сети на этом компьютере.</translation>
    </message>
    <message id="This computer cannot save a file under that name.">
        <source></source>
        <translation>Этот компьютер не может сохранить файл под таким именем.</translation>
    </message>
    <message id="The file is too large to send.">
        <source></source>
        <translation>Файл слишком велик для отправки.</translation>
    </message>
    <message id="This computer does not have enough free space for the file.">
        <source></source>
        <translation>На этом компьютере недостаточно свободного места для файла.</translation>
    </message>
    <message id="This computer could not save the file.">
        <source></source>
        <translation>Этому компьютеру не удалось сохранить файл.</translation>
    </message>
    <message id="The connection to this computer was lost.">
        <source></source>
        <translation>Соединение с этим компьютером потеряно.</translation>
    </message>
    <message id="%Ln files transferred" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Передан %Ln файл</numerusform>
            <numerusform>Передано %Ln файла</numerusform>
            <numerusform>Передано %Ln файлов</numerusform>
        </translation>
    </message>
    <message id="%1 profile · %Ln storages" numerus="yes">
        <source></source>
        <translation>
            <numerusform>профиль %1 · %Ln хранилище</numerusform>
            <numerusform>профиль %1 · %Ln хранилища</numerusform>
            <numerusform>профиль %1 · %Ln хранилищ</numerusform>
        </translation>
    </message>
    <message id="From earlier transfers">
        <source></source>
        <translation>Из прежних передач</translation>
    </message>
    <message id="%Ln percent" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln процент</numerusform>
            <numerusform>%Ln процента</numerusform>
            <numerusform>%Ln процентов</numerusform>
        </translation>
    </message>
    <message id="Remove %Ln macOS metadata files?" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Удалить %Ln файл метаданных macOS?</numerusform>
            <numerusform>Удалить %Ln файла метаданных macOS?</numerusform>
            <numerusform>Удалить %Ln файлов метаданных macOS?</numerusform>
        </translation>
    </message>
    <message id="Remove %Ln files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Удалить %Ln файл</numerusform>
            <numerusform>Удалить %Ln файла</numerusform>
            <numerusform>Удалить %Ln файлов</numerusform>
        </translation>
    </message>
    <message id="Removed %Ln macOS metadata files." numerus="yes">
        <source></source>
        <translation>
            <numerusform>Удалён %Ln файл метаданных macOS.</numerusform>
            <numerusform>Удалено %Ln файла метаданных macOS.</numerusform>
            <numerusform>Удалено %Ln файлов метаданных macOS.</numerusform>
        </translation>
    </message>
    <message id="%Ln files have the same name and byte size as “%1”." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln файл имеет то же имя и размер, что и «%1».</numerusform>
            <numerusform>%Ln файла имеют то же имя и размер, что и «%1».</numerusform>
            <numerusform>%Ln файлов имеют то же имя и размер, что и «%1».</numerusform>
        </translation>
    </message>
    <message id="%1 contains %Ln candidates of the same type." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%1 содержит %Ln кандидат одного типа.</numerusform>
            <numerusform>%1 содержит %Ln кандидата одного типа.</numerusform>
            <numerusform>%1 содержит %Ln кандидатов одного типа.</numerusform>
        </translation>
    </message>
    <message id="Kestrune classified %Ln package(s) in %1 as unknown." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%1: не удалось определить тип %Ln пакета.</numerusform>
            <numerusform>%1: не удалось определить тип %Ln пакетов.</numerusform>
            <numerusform>%1: не удалось определить тип %Ln пакетов.</numerusform>
        </translation>
    </message>
    <message id="Kestrune found %Ln related package groups." numerus="yes">
        <source></source>
        <translation>
            <numerusform>Kestrune нашёл %Ln группу связанных пакетов.</numerusform>
            <numerusform>Kestrune нашёл %Ln группы связанных пакетов.</numerusform>
            <numerusform>Kestrune нашёл %Ln групп связанных пакетов.</numerusform>
        </translation>
    </message>
    <message id="Choose a package with “Choose package…” below to preview it.">
        <source></source>
        <translation>Выберите пакет кнопкой «Выбрать пакет…» ниже, чтобы просмотреть его.</translation>
    </message>
    <message id="%Ln selected" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Выбран %Ln объект</numerusform>
            <numerusform>Выбрано %Ln объекта</numerusform>
            <numerusform>Выбрано %Ln объектов</numerusform>
        </translation>
    </message>
    <message id="Folder uploaded to the device">
        <source></source>
        <translation>Папка отправлена на устройство</translation>
    </message>
    <message id="%Ln files uploaded to the device" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln файл отправлен на устройство</numerusform>
            <numerusform>%Ln файла отправлены на устройство</numerusform>
            <numerusform>%Ln файлов отправлено на устройство</numerusform>
        </translation>
    </message>
    <message id="%Ln folders uploaded to the device" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln папка отправлена на устройство</numerusform>
            <numerusform>%Ln папки отправлены на устройство</numerusform>
            <numerusform>%Ln папок отправлено на устройство</numerusform>
        </translation>
    </message>
    <message id="%1 and %2 uploaded to the device">
        <source></source>
        <translation>%1 и %2 отправлены на устройство</translation>
    </message>
    <message id="%Ln folders" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln папка</numerusform>
            <numerusform>%Ln папки</numerusform>
            <numerusform>%Ln папок</numerusform>
        </translation>
    </message>
    <message id="%Ln files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln файл</numerusform>
            <numerusform>%Ln файла</numerusform>
            <numerusform>%Ln файлов</numerusform>
        </translation>
    </message>
    <message id="“%1”">
        <source></source>
        <translation>«%1»</translation>
    </message>
    <message id="Nothing named “%1” was found. Check the name, or choose the item in the list.">
        <source></source>
        <translation>Объект с именем «%1» не найден. Проверьте имя или выберите объект в списке.</translation>
    </message>
    <message id="Nothing named %1 was found. Check the names, or choose the items in the list.">
        <source></source>
        <translation>Объекты с именами %1 не найдены. Проверьте имена или выберите объекты в списке.</translation>
    </message>
    <message id="“%1” is a folder, and only files can be chosen here. Open it to choose the files in it.">
        <source></source>
        <translation>«%1» — папка, а здесь можно выбрать только файлы. Откройте её, чтобы выбрать файлы в ней.</translation>
    </message>
    <message id="Kestrune could not take control of the USB interface.">
        <source></source>
        <translation>Kestrune не удалось получить управление интерфейсом USB.</translation>
    </message>
    <message id="A USB error occurred.">
        <source></source>
        <translation>Произошла ошибка USB.</translation>
    </message>
    <message id="the device did not take the first command after it was reset, and may still be busy with an earlier transfer. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>устройство не приняло первую команду после сброса и, возможно, всё ещё занято прежней передачей. Перезапустите режим MTP на консоли (выйдите из него и запустите снова), затем подключитесь заново.</translation>
    </message>
    <message id="the device did not answer the first command, also when it was asked again, and may still be busy with an earlier transfer. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>устройство не ответило на первую команду, даже когда его спросили снова, и, возможно, всё ещё занято прежней передачей. Перезапустите режим MTP на консоли (выйдите из него и запустите снова), затем подключитесь заново.</translation>
    </message>
    <message id="Data could not be exchanged with the device over USB. Check the cable, then try again.">
        <source></source>
        <translation>Не удалось обменяться данными с устройством по USB. Проверьте кабель и повторите попытку.</translation>
    </message>
    <message id="The computer's USB system refused the request as invalid.">
        <source></source>
        <translation>USB-система компьютера отклонила запрос как недопустимый.</translation>
    </message>
    <message id="The device is no longer connected. Reconnect the cable and start MTP again.">
        <source></source>
        <translation>Устройство больше не подключено. Переподключите кабель и снова запустите MTP.</translation>
    </message>
    <message id="The device or its USB interface was not found. Reconnect the cable, then try again.">
        <source></source>
        <translation>Устройство или его интерфейс USB не найдены. Переподключите кабель и повторите попытку.</translation>
    </message>
    <message id="Another program is using the device's USB interface. Quit it, or unmount the device in the file manager, then try again.">
        <source></source>
        <translation>Интерфейс USB устройства занят другой программой. Закройте её или отключите устройство в файловом менеджере, затем повторите попытку.</translation>
    </message>
    <message id="The device did not answer in time.">
        <source></source>
        <translation>Устройство не ответило вовремя.</translation>
    </message>
    <message id="The device sent more data than was asked for.">
        <source></source>
        <translation>Устройство прислало больше данных, чем было запрошено.</translation>
    </message>
    <message id="The device refused the request.">
        <source></source>
        <translation>Устройство отклонило запрос.</translation>
    </message>
    <message id="The USB operation was interrupted.">
        <source></source>
        <translation>Операция USB была прервана.</translation>
    </message>
    <message id="There is not enough memory for the USB operation.">
        <source></source>
        <translation>Для операции USB не хватает памяти.</translation>
    </message>
    <message id="The computer's USB system does not support this operation.">
        <source></source>
        <translation>USB-система компьютера не поддерживает эту операцию.</translation>
    </message>
    <message id="The destination folder “%1” no longer exists. It was moved or deleted while the download was running.">
        <source></source>
        <translation>Папки назначения «%1» больше нет. Её переместили или удалили во время скачивания.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”.">
        <source></source>
        <translation>Kestrune не может прочитать журнал передач «%1».</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: %2.">
        <source></source>
        <translation type="vanished">Kestrune не может прочитать журнал передач «%1»: %2.</translation>
    </message>
    <message id="Settings changes are not kept: Kestrune forgets them when it quits. %1 Move or repair the file, then restart Kestrune.">
        <source></source>
        <translation>Изменения настроек не сохраняются: Kestrune забудет их после выхода. %1 Переместите или исправьте файл, затем перезапустите Kestrune.</translation>
    </message>
    <message id="Settings changes are not kept: Kestrune forgets them when it quits. %1 Move or repair the files, then restart Kestrune.">
        <source></source>
        <translation>Изменения настроек не сохраняются: Kestrune забудет их после выхода. %1 Переместите или исправьте файлы, затем перезапустите Kestrune.</translation>
    </message>
    <message id="language">
        <source></source>
        <translation>язык</translation>
    </message>
    <message id="appearance">
        <source></source>
        <translation>оформление</translation>
    </message>
    <message id="text size">
        <source></source>
        <translation>размер текста</translation>
    </message>
    <message id="window size and position">
        <source></source>
        <translation>размер и положение окна</translation>
    </message>
    <message id="sidebar">
        <source></source>
        <translation>боковая панель</translation>
    </message>
    <message id="how files are shown">
        <source></source>
        <translation>вид файлов</translation>
    </message>
    <message id="favorites">
        <source></source>
        <translation>избранное</translation>
    </message>
    <message id="automatic connection">
        <source></source>
        <translation>автоматическое подключение</translation>
    </message>
    <message id="agent access">
        <source></source>
        <translation>доступ агентов</translation>
    </message>
    <message id="other settings">
        <source></source>
        <translation>другие настройки</translation>
    </message>
    <message id="Some settings you changed in the last session were not kept.">
        <source></source>
        <translation>Некоторые настройки, изменённые в прошлом сеансе, не сохранились.</translation>
    </message>
    <message id="Some settings you changed in the last session were not kept: %1.">
        <source></source>
        <translation>Некоторые настройки, изменённые в прошлом сеансе, не сохранились: %1.</translation>
    </message>
    <message id="Another program was still using the settings file when Kestrune quit.">
        <source></source>
        <translation>Другая программа ещё использовала файл настроек, когда Kestrune завершал работу.</translation>
    </message>
    <message id="Kestrune could not write the settings file when it quit.">
        <source></source>
        <translation>Kestrune не смог записать файл настроек при завершении работы.</translation>
    </message>
    <message id="Check them and set them again where needed.">
        <source></source>
        <translation>Проверьте их и при необходимости задайте снова.</translation>
    </message>
    <message id="folders chosen last">
        <source></source>
        <translation>последние выбранные папки</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 left (%2)">
        <source></source>
        <translation>Консоль всё ещё отправляет данные прежней передачи: осталось %1 (%2)</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 left">
        <source></source>
        <translation>Консоль всё ещё отправляет данные прежней передачи: осталось %1</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 so far (%2)">
        <source></source>
        <translation>Консоль всё ещё отправляет данные прежней передачи: получено %1 (%2)</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 so far">
        <source></source>
        <translation>Консоль всё ещё отправляет данные прежней передачи: получено %1</translation>
    </message>
    <message id="The downloaded file could not be verified on this computer.">
        <source></source>
        <translation>Не удалось проверить скачанный файл на этом компьютере.</translation>
    </message>
    <message id="The downloaded folder could not be verified on this computer.">
        <source></source>
        <translation>Не удалось проверить скачанную папку на этом компьютере.</translation>
    </message>
    <message id="The downloaded file size does not match the device.">
        <source></source>
        <translation>Размер скачанного файла не совпадает с размером на устройстве.</translation>
    </message>
    <message id="The backup folder “%1” no longer exists. It was moved or deleted while the backup was running.">
        <source></source>
        <translation>Папки резервной копии «%1» больше нет. Её переместили или удалили во время резервного копирования.</translation>
    </message>
    <message id="The backup folder “%1” was replaced by another folder while the backup was running.">
        <source></source>
        <translation>Папку резервной копии «%1» заменили другой папкой во время резервного копирования.</translation>
    </message>
    <message id="A folder inside the backup folder “%1” was moved or deleted while the backup was running.">
        <source></source>
        <translation>Папку внутри папки резервной копии «%1» переместили или удалили во время резервного копирования.</translation>
    </message>
    <message id="The destination folder “%1” was replaced by another folder while the download was running.">
        <source></source>
        <translation>Папку назначения «%1» заменили другой папкой во время скачивания.</translation>
    </message>
    <message id="The save “%1” was removed or changed by another program after it was saved.">
        <source></source>
        <translation type="vanished">Сохранение «%1» удалила или изменила другая программа после того, как оно было сохранено.</translation>
    </message>
    <message id="The save “%1” in the backup folder was changed by another program. Kestrune keeps it as it is: move it elsewhere, then choose Retry to fetch the save again.">
        <source></source>
        <translation type="vanished">Сохранение «%1» в папке резервной копии изменила другая программа. Kestrune оставляет его как есть: переместите его в другое место, затем выберите «Повторить», чтобы получить сохранение заново.</translation>
    </message>
    <message id="You quit Kestrune before this transfer finished. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Вы закрыли Kestrune до завершения этой передачи. Повтор начнётся с начала: докачка диапазонов байтов недоступна.</translation>
    </message>
    <message id="“%1” was changed or removed on the console. Refresh the folder and drag it again.">
        <source></source>
        <translation>«%1» изменён или удалён на консоли. Обновите папку и перетащите файл снова.</translation>
    </message>
    <message id="“%1” in the backup folder was removed or changed by another program after it was saved. Choose Retry to fetch the save again.">
        <source></source>
        <translation>«%1» в папке резервной копии удалила или изменила другая программа после сохранения. Выберите «Повторить», чтобы получить сохранение заново.</translation>
    </message>
    <message id="“%1” in the backup folder was changed by another program, and Kestrune keeps it as it is. Move it elsewhere, then choose Retry to fetch the save again.">
        <source></source>
        <translation>«%1» в папке резервной копии изменила другая программа, и Kestrune оставляет файл как есть. Переместите его в другое место, затем выберите «Повторить», чтобы получить сохранение заново.</translation>
    </message>
</context>
</TS>
