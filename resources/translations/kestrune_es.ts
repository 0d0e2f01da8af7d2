<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name></name>
    <message id="The operation was cancelled.">
        <source></source>
        <translation>La operación se canceló.</translation>
    </message>
    <message id="Files of the demo device can't be dragged out.">
        <source></source>
        <translation>Los archivos del dispositivo de demostración no se pueden arrastrar fuera.</translation>
    </message>
    <message id="Kestrune is busy; try again when the current operation ends.">
        <source></source>
        <translation>Kestrune está ocupado; inténtalo de nuevo cuando termine la operación en curso.</translation>
    </message>
    <message id="The diagnostic log could not be read or written.">
        <source></source>
        <translation>No se pudo leer ni escribir el registro de diagnóstico.</translation>
    </message>
    <message id="System Language">
        <source></source>
        <translation>Idioma del sistema</translation>
    </message>
    <message id="Compact">
        <source></source>
        <translation>Compacto</translation>
    </message>
    <message id="Default">
        <source></source>
        <translation>Predeterminado</translation>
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
        <translation>Oscuro</translation>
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
        <translation>Almacenamiento %1</translation>
    </message>
    <message id="Item %1">
        <source></source>
        <translation>Elemento %1</translation>
    </message>
    <message id="Could not open “%1”.">
        <source></source>
        <translation>No se pudo abrir «%1».</translation>
    </message>
    <message id="Could not open the folder “%1”.">
        <source></source>
        <translation>No se pudo abrir la carpeta «%1».</translation>
    </message>
    <message id="Could not close “%1”.">
        <source></source>
        <translation>No se pudo cerrar «%1».</translation>
    </message>
    <message id="Could not copy “%1”.">
        <source></source>
        <translation>No se pudo copiar «%1».</translation>
    </message>
    <message id="Could not create “%1”.">
        <source></source>
        <translation>No se pudo crear «%1».</translation>
    </message>
    <message id="Could not create the folder “%1”.">
        <source></source>
        <translation>No se pudo crear la carpeta «%1».</translation>
    </message>
    <message id="Could not create the socket “%1”.">
        <source></source>
        <translation>No se pudo crear el socket «%1».</translation>
    </message>
    <message id="Could not inspect “%1”.">
        <source></source>
        <translation>No se pudo examinar «%1».</translation>
    </message>
    <message id="Could not inspect the folder “%1”.">
        <source></source>
        <translation>No se pudo examinar la carpeta «%1».</translation>
    </message>
    <message id="Could not move “%1”.">
        <source></source>
        <translation>No se pudo mover «%1».</translation>
    </message>
    <message id="Could not restrict access to “%1”.">
        <source></source>
        <translation>No se pudo restringir el acceso a «%1».</translation>
    </message>
    <message id="Could not restrict access to the folder “%1”.">
        <source></source>
        <translation>No se pudo restringir el acceso a la carpeta «%1».</translation>
    </message>
    <message id="Could not read “%1”.">
        <source></source>
        <translation>No se pudo leer «%1».</translation>
    </message>
    <message id="Could not read the folder “%1”.">
        <source></source>
        <translation>No se pudo leer la carpeta «%1».</translation>
    </message>
    <message id="Could not read the volume of “%1”.">
        <source></source>
        <translation>No se pudo leer el volumen de «%1».</translation>
    </message>
    <message id="Could not remove “%1”.">
        <source></source>
        <translation>No se pudo eliminar «%1».</translation>
    </message>
    <message id="Could not replace “%1”.">
        <source></source>
        <translation>No se pudo reemplazar «%1».</translation>
    </message>
    <message id="Could not save “%1”.">
        <source></source>
        <translation>No se pudo guardar «%1».</translation>
    </message>
    <message id="Could not set the dates of “%1”.">
        <source></source>
        <translation>No se pudieron establecer las fechas de «%1».</translation>
    </message>
    <message id="Could not share the folder “%1”.">
        <source></source>
        <translation>No se pudo compartir la carpeta «%1».</translation>
    </message>
    <message id="Could not use the folder “%1”.">
        <source></source>
        <translation>No se pudo usar la carpeta «%1».</translation>
    </message>
    <message id="Could not write “%1”.">
        <source></source>
        <translation>No se pudo escribir «%1».</translation>
    </message>
    <message id="Could not write to “%1”.">
        <source></source>
        <translation>No se pudo escribir en «%1».</translation>
    </message>
    <message id="Could not complete an operation on “%1”.">
        <source></source>
        <translation>No se pudo completar una operación con «%1».</translation>
    </message>
    <message id="Permission denied.">
        <source></source>
        <translation>Permiso denegado.</translation>
    </message>
    <message id="No such file or folder.">
        <source></source>
        <translation>No existe tal archivo o carpeta.</translation>
    </message>
    <message id="An item with this name already exists.">
        <source></source>
        <translation>Ya existe un elemento con ese nombre.</translation>
    </message>
    <message id="There is not enough space on the disk.">
        <source></source>
        <translation>No hay suficiente espacio en el disco.</translation>
    </message>
    <message id="The disk is read-only.">
        <source></source>
        <translation>El disco es de solo lectura.</translation>
    </message>
    <message id="It is a folder.">
        <source></source>
        <translation>Es una carpeta.</translation>
    </message>
    <message id="A part of the path is not a folder.">
        <source></source>
        <translation>Una parte de la ruta no es una carpeta.</translation>
    </message>
    <message id="The path leads through a symbolic link.">
        <source></source>
        <translation>La ruta pasa por un enlace simbólico.</translation>
    </message>
    <message id="The name or path is too long.">
        <source></source>
        <translation>El nombre o la ruta es demasiado largo.</translation>
    </message>
    <message id="Input/output error.">
        <source></source>
        <translation>Error de entrada/salida.</translation>
    </message>
    <message id="It is in use.">
        <source></source>
        <translation>Está en uso.</translation>
    </message>
    <message id="The folder is not empty.">
        <source></source>
        <translation>La carpeta no está vacía.</translation>
    </message>
    <message id="The source and the target are on different disks.">
        <source></source>
        <translation>El origen y el destino están en discos distintos.</translation>
    </message>
    <message id="Too many files are open.">
        <source></source>
        <translation>Hay demasiados archivos abiertos.</translation>
    </message>
    <message id="The file is too large.">
        <source></source>
        <translation>El archivo es demasiado grande.</translation>
    </message>
    <message id="It is already in progress.">
        <source></source>
        <translation>Ya está en curso.</translation>
    </message>
    <message id="Invalid argument.">
        <source></source>
        <translation>Argumento no válido.</translation>
    </message>
    <message id="System message: %1">
        <source></source>
        <translation>Mensaje del sistema: %1</translation>
    </message>
    <message id="%1 free of %2">
        <source></source>
        <translation>%1 libres de %2</translation>
    </message>
    <message id="Switch simulator ready">
        <source></source>
        <translation type="vanished">Simulador de Switch listo</translation>
    </message>
    <message id="%1 (%2) on %3">
        <source></source>
        <translation type="vanished">%1 (%2) en %3</translation>
    </message>
    <message id="Storages: %1">
        <source></source>
        <translation type="vanished">Almacenamientos: %1</translation>
    </message>
    <message id="Browsing the device arrives with the connection views.">
        <source></source>
        <translation type="vanished">La exploración del dispositivo llegará con las vistas de conexión.</translation>
    </message>
    <message id="Starting the Switch simulator…">
        <source></source>
        <translation type="vanished">Iniciando el simulador de Switch…</translation>
    </message>
    <message id="Switch simulator not ready">
        <source></source>
        <translation type="vanished">El simulador de Switch no está listo</translation>
    </message>
    <message id="missing UInt8">
        <source></source>
        <translation>falta UInt8</translation>
    </message>
    <message id="missing UInt16">
        <source></source>
        <translation>falta UInt16</translation>
    </message>
    <message id="missing UInt32">
        <source></source>
        <translation>falta UInt32</translation>
    </message>
    <message id="missing UInt64">
        <source></source>
        <translation>falta UInt64</translation>
    </message>
    <message id="invalid UInt16 array">
        <source></source>
        <translation>matriz UInt16 no válida</translation>
    </message>
    <message id="invalid UInt32 array">
        <source></source>
        <translation>matriz UInt32 no válida</translation>
    </message>
    <message id="truncated PTP string">
        <source></source>
        <translation>cadena PTP truncada</translation>
    </message>
    <message id="invalid UTF-16 string">
        <source></source>
        <translation>cadena UTF-16 no válida</translation>
    </message>
    <message id="shorter than the 12-byte header">
        <source></source>
        <translation>más corto que el encabezado de 12 bytes</translation>
    </message>
    <message id="invalid container length">
        <source></source>
        <translation>longitud de contenedor no válida</translation>
    </message>
    <message id="declared %1 bytes, received %2">
        <source></source>
        <translation>se declararon %1 bytes, se recibieron %2</translation>
    </message>
    <message id="invalid object property list">
        <source></source>
        <translation>lista de propiedades de objeto no válida</translation>
    </message>
    <message id="unsupported object property data type">
        <source></source>
        <translation>tipo de datos de propiedad de objeto no compatible</translation>
    </message>
    <message id="read device">
        <source></source>
        <translation>leer el dispositivo</translation>
    </message>
    <message id="open connection">
        <source></source>
        <translation>abrir la conexión</translation>
    </message>
    <message id="read storages">
        <source></source>
        <translation>leer los almacenamientos</translation>
    </message>
    <message id="read folder">
        <source></source>
        <translation>leer la carpeta</translation>
    </message>
    <message id="download">
        <source></source>
        <translation>descargar</translation>
    </message>
    <message id="read preview">
        <source></source>
        <translation>leer la vista previa</translation>
    </message>
    <message id="delete">
        <source></source>
        <translation>eliminar</translation>
    </message>
    <message id="upload">
        <source></source>
        <translation>subir</translation>
    </message>
    <message id="rename">
        <source></source>
        <translation>cambiar el nombre</translation>
    </message>
    <message id="“MTP session is closed”">
        <source></source>
        <translation>«la sesión MTP está cerrada»</translation>
    </message>
    <message id="“not supported by the device”">
        <source></source>
        <translation>«el dispositivo no lo admite»</translation>
    </message>
    <message id="“item no longer exists”">
        <source></source>
        <translation>«el elemento ya no existe»</translation>
    </message>
    <message id="“not enough space”">
        <source></source>
        <translation>«no hay suficiente espacio»</translation>
    </message>
    <message id="“storage is read only”">
        <source></source>
        <translation>«el almacenamiento es de solo lectura»</translation>
    </message>
    <message id="“access denied”">
        <source></source>
        <translation>«acceso denegado»</translation>
    </message>
    <message id="“device is busy”">
        <source></source>
        <translation>«el dispositivo está ocupado»</translation>
    </message>
    <message id="“folder is unavailable”">
        <source></source>
        <translation>«la carpeta no está disponible»</translation>
    </message>
    <message id="“invalid parameter”">
        <source></source>
        <translation>«parámetro no válido»</translation>
    </message>
    <message id="“MTP session is already open”">
        <source></source>
        <translation>«la sesión MTP ya está abierta»</translation>
    </message>
    <message id="The device returned malformed MTP data: %1">
        <source></source>
        <translation>El dispositivo devolvió datos MTP mal formados: %1</translation>
    </message>
    <message id="Unexpected MTP container %1 instead of %2">
        <source></source>
        <translation>Contenedor MTP %1 inesperado en lugar de %2</translation>
    </message>
    <message id="The %1 operation failed with %2.">
        <source></source>
        <translation>La operación «%1» falló con %2.</translation>
    </message>
    <message id="The USB interface is busy: %1">
        <source></source>
        <translation>La interfaz USB está ocupada: %1</translation>
    </message>
    <message id="Kestrune could not take control of the USB interface: %1">
        <source></source>
        <translation>Kestrune no pudo tomar el control de la interfaz USB: %1</translation>
    </message>
    <message id="USB error: %1">
        <source></source>
        <translation>Error de USB: %1</translation>
    </message>
    <message id="The device disconnected. Reconnect the cable and start MTP again.">
        <source></source>
        <translation>El dispositivo se desconectó. Vuelve a conectar el cable e inicia MTP de nuevo.</translation>
    </message>
    <message id="Transfer cancelled.">
        <source></source>
        <translation>Transferencia cancelada.</translation>
    </message>
    <message id="Mount the 1 GiB Kestrune Switch simulator volume before launching this mode.">
        <source></source>
        <translation>Monta el volumen de 1 GiB del simulador de Switch de Kestrune antes de iniciar este modo.</translation>
    </message>
    <message id="The simulator must use its dedicated 1 GiB volume, not the computer's main disk.">
        <source></source>
        <translation>El simulador debe usar su volumen dedicado de 1 GiB, no el disco principal del ordenador.</translation>
    </message>
    <message id="The simulator folder layout contains an unsafe path.">
        <source></source>
        <translation>La estructura de carpetas del simulador contiene una ruta no segura.</translation>
    </message>
    <message id="The simulator expected an MTP command.">
        <source></source>
        <translation>El simulador esperaba un comando MTP.</translation>
    </message>
    <message id="The simulator received mismatched MTP data.">
        <source></source>
        <translation>El simulador recibió datos MTP que no coinciden.</translation>
    </message>
    <message id="The simulator received SendObject without SendObjectInfo.">
        <source></source>
        <translation>El simulador recibió SendObject sin SendObjectInfo.</translation>
    </message>
    <message id="The simulator received an incomplete object header: %1 bytes.">
        <source></source>
        <translation>El simulador recibió un encabezado de objeto incompleto: %1 bytes.</translation>
    </message>
    <message id="The simulator file ended before its declared size.">
        <source></source>
        <translation>El archivo del simulador terminó antes de su tamaño declarado.</translation>
    </message>
    <message id="MTP device">
        <source></source>
        <translation>Dispositivo MTP</translation>
    </message>
    <message id="another program is using the interface, such as the file manager's MTP service (gvfs in GNOME, KIO in KDE) or another MTP app. Unmount or eject the device in the file manager, or quit that app, then try again.">
        <source></source>
        <translation>otro programa está usando la interfaz, como el servicio MTP del gestor de archivos (gvfs en GNOME, KIO en KDE) u otra aplicación MTP. Desmonta o expulsa el dispositivo en el gestor de archivos, o cierra esa aplicación, y vuelve a intentarlo.</translation>
    </message>
    <message id="a kernel driver is bound to the interface. Kestrune can detach it when you let it take the interface over.">
        <source></source>
        <translation>hay un controlador del kernel vinculado a la interfaz. Kestrune puede desvincularlo si le permites tomar el control de la interfaz.</translation>
    </message>
    <message id="Kestrune may not open this USB device. Install the udev rule 70-kestrune.rules (see the README) so that the logged-in user can use the console, then reconnect the cable.">
        <source></source>
        <translation>Kestrune no tiene permiso para abrir este dispositivo USB. Instala la regla de udev 70-kestrune.rules (consulta el README) para que el usuario con sesión iniciada pueda usar la consola y vuelve a conectar el cable.</translation>
    </message>
    <message id="bulk IN/OUT endpoints were not found">
        <source></source>
        <translation>no se encontraron los endpoints bulk IN/OUT</translation>
    </message>
    <message id="a USB read must ask for at least one byte">
        <source></source>
        <translation>una lectura USB debe pedir al menos un byte</translation>
    </message>
    <message id="could not allocate a USB buffer">
        <source></source>
        <translation type="vanished">no se pudo asignar un búfer USB</translation>
    </message>
    <message id="the transfer was cancelled">
        <source></source>
        <translation>la transferencia se canceló</translation>
    </message>
    <message id="the transfer timed out">
        <source></source>
        <translation>se agotó el tiempo de la transferencia</translation>
    </message>
    <message id="the endpoint stalled">
        <source></source>
        <translation>el endpoint se bloqueó</translation>
    </message>
    <message id="the device sent more data than asked for">
        <source></source>
        <translation>el dispositivo envió más datos de los solicitados</translation>
    </message>
    <message id="the transfer failed">
        <source></source>
        <translation>la transferencia falló</translation>
    </message>
    <message id="The device accepted the upload, but the reported size does not match.">
        <source></source>
        <translation>El dispositivo aceptó la subida, pero el tamaño indicado no coincide.</translation>
    </message>
    <message id="The device accepted the upload, but the final item could not be verified.">
        <source></source>
        <translation>El dispositivo aceptó la subida, pero no se pudo verificar el elemento final.</translation>
    </message>
    <message id="The upload source changed while it was being read. The destination was not replaced.">
        <source></source>
        <translation>El origen de la subida cambió mientras se leía. No se reemplazó el destino.</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. The existing items were not replaced.">
        <source></source>
        <translation>El destino contiene más de un elemento llamado «%1». No se reemplazaron los elementos existentes.</translation>
    </message>
    <message id="The destination changed while the upload was in progress. The existing item was not replaced.">
        <source></source>
        <translation>El destino cambió mientras se realizaba la subida. No se reemplazó el elemento existente.</translation>
    </message>
    <message id="The upload source contains an unsupported item.">
        <source></source>
        <translation>El origen de la subida contiene un elemento no compatible.</translation>
    </message>
    <message id="macOS metadata cleanup is not available for this item.">
        <source></source>
        <translation>La limpieza de metadatos de macOS no está disponible para este elemento.</translation>
    </message>
    <message id="Enter a valid name without the “/” character.">
        <source></source>
        <translation>Introduce un nombre válido sin el carácter «/».</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. The existing item was not deleted.">
        <source></source>
        <translation>El destino contiene más de un elemento llamado «%1». No se eliminó el elemento existente.</translation>
    </message>
    <message id="The destination changed while the operation was in progress. The existing item was not deleted.">
        <source></source>
        <translation>El destino cambió mientras se realizaba la operación. No se eliminó el elemento existente.</translation>
    </message>
    <message id="This device does not report support for renaming over MTP.">
        <source></source>
        <translation>Este dispositivo no indica que admita cambiar nombres por MTP.</translation>
    </message>
    <message id="The selected destination changed before the download started.">
        <source></source>
        <translation>El destino seleccionado cambió antes de que empezara la descarga.</translation>
    </message>
    <message id="A file already exists at the selected destination.">
        <source></source>
        <translation>Ya existe un archivo en el destino seleccionado.</translation>
    </message>
    <message id="The selected destination changed while the download was running.">
        <source></source>
        <translation>El destino seleccionado cambió mientras se realizaba la descarga.</translation>
    </message>
    <message id="The device did not report the exact size of a file larger than 4 GB.">
        <source></source>
        <translation>El dispositivo no indicó el tamaño exacto de un archivo de más de 4 GB.</translation>
    </message>
    <message id="The image is too large to preview.">
        <source></source>
        <translation>La imagen es demasiado grande para la vista previa.</translation>
    </message>
    <message id="The item is too large to read.">
        <source></source>
        <translation>El elemento es demasiado grande para leerlo.</translation>
    </message>
    <message id="SendObjectInfo did not return a handle">
        <source></source>
        <translation>SendObjectInfo no devolvió un identificador</translation>
    </message>
    <message id="The upload source could not be enumerated.">
        <source></source>
        <translation>No se pudo enumerar el origen de la subida.</translation>
    </message>
    <message id="The device contains multiple items named %1; refresh the folder before continuing.">
        <source></source>
        <translation>El dispositivo contiene varios elementos llamados %1; actualiza la carpeta antes de continuar.</translation>
    </message>
    <message id="The selected folder destination changed while the download was waiting.">
        <source></source>
        <translation>La carpeta de destino seleccionada cambió mientras la descarga esperaba.</translation>
    </message>
    <message id="macOS metadata files are excluded from uploads.">
        <source></source>
        <translation>Los archivos de metadatos de macOS se excluyen de las subidas.</translation>
    </message>
    <message id="The upload source changed after the transfer was prepared. Start a new upload.">
        <source></source>
        <translation>El origen de la subida cambió después de preparar la transferencia. Inicia una nueva subida.</translation>
    </message>
    <message id="The destination does not support DBI package installation.">
        <source></source>
        <translation>El destino no admite la instalación de paquetes DBI.</translation>
    </message>
    <message id="Unsupported DBI package: %1">
        <source></source>
        <translation>Paquete DBI no compatible: %1</translation>
    </message>
    <message id="Unsupported or unreadable package: %1">
        <source></source>
        <translation>Paquete no compatible o ilegible: %1</translation>
    </message>
    <message id="The upload source changed before it could be sent. Start a new upload.">
        <source></source>
        <translation>El origen de la subida cambió antes de poder enviarse. Inicia una nueva subida.</translation>
    </message>
    <message id="The upload source changed while it was being sent. DBI accepted the transfer; installation status is unverified. Check the console before retrying.">
        <source></source>
        <translation>El origen de la subida cambió mientras se enviaba. DBI aceptó la transferencia; el estado de la instalación no está verificado. Revisa la consola antes de reintentar.</translation>
    </message>
    <message id="the file ended before its declared size">
        <source></source>
        <translation>el archivo terminó antes de su tamaño declarado</translation>
    </message>
    <message id="The upload source tree changed after it was prepared. Start a new upload.">
        <source></source>
        <translation>El árbol de origen de la subida cambió después de prepararse. Inicia una nueva subida.</translation>
    </message>
    <message id="The upload source changed after it was prepared. Start a new upload.">
        <source></source>
        <translation>El origen de la subida cambió después de prepararse. Inicia una nueva subida.</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. Refresh the folder and review it before uploading.">
        <source></source>
        <translation>El destino contiene más de un elemento llamado «%1». Actualiza la carpeta y revísala antes de subir.</translation>
    </message>
    <message id="The destination changed after replacement was reviewed. Refresh the folder and try again.">
        <source></source>
        <translation>El destino cambió después de revisar el reemplazo. Actualiza la carpeta y vuelve a intentarlo.</translation>
    </message>
    <message id="Cannot replace “%1” because the device already contains a folder with that name.">
        <source></source>
        <translation>No se puede reemplazar «%1» porque el dispositivo ya contiene una carpeta con ese nombre.</translation>
    </message>
    <message id="This device does not support safe replacement of existing files over MTP.">
        <source></source>
        <translation>Este dispositivo no admite el reemplazo seguro de archivos existentes por MTP.</translation>
    </message>
    <message id="This device does not report support for safe uploads over MTP.">
        <source></source>
        <translation>Este dispositivo no indica que admita subidas seguras por MTP.</translation>
    </message>
    <message id="Cannot merge “%1” because the device already contains a file with that name.">
        <source></source>
        <translation>No se puede combinar «%1» porque el dispositivo ya contiene un archivo con ese nombre.</translation>
    </message>
    <message id="Looking for a USB device">
        <source></source>
        <translation>Buscando un dispositivo USB</translation>
    </message>
    <message id="Taking control of the USB interface">
        <source></source>
        <translation>Tomando el control de la interfaz USB</translation>
    </message>
    <message id="Starting the MTP session">
        <source></source>
        <translation>Iniciando la sesión MTP</translation>
    </message>
    <message id="Reading device storage">
        <source></source>
        <translation>Leyendo el almacenamiento del dispositivo</translation>
    </message>
    <message id="Reading the first folder">
        <source></source>
        <translation>Leyendo la primera carpeta</translation>
    </message>
    <message id="Ready">
        <source></source>
        <translation>Listo</translation>
    </message>
    <message id="“%1” cannot be recorded for transfer recovery because its name is not valid UTF-8. Rename it, then try again.">
        <source></source>
        <translation>No se puede registrar «%1» para recuperar la transferencia porque su nombre no es UTF-8 válido. Cámbiale el nombre y vuelve a intentarlo.</translation>
    </message>
    <message id="Kestrune restarted during a DBI direct install. Inspect the console before retrying.">
        <source></source>
        <translation>Kestrune se reinició durante una instalación directa de DBI. Revisa la consola antes de reintentar.</translation>
    </message>
    <message id="Kestrune restarted before this transfer reached a final result. Inspect the destination before retrying.">
        <source></source>
        <translation>Kestrune se reinició antes de que esta transferencia llegara a un resultado final. Revisa el destino antes de reintentar.</translation>
    </message>
    <message id="move">
        <source></source>
        <translation>mover</translation>
    </message>
    <message id="create the folder">
        <source></source>
        <translation>crear la carpeta</translation>
    </message>
    <message id="inspect the folder">
        <source></source>
        <translation>inspeccionar la carpeta</translation>
    </message>
    <message id="use the folder">
        <source></source>
        <translation>usar la carpeta</translation>
    </message>
    <message id="protect the folder">
        <source></source>
        <translation>proteger la carpeta</translation>
    </message>
    <message id="create">
        <source></source>
        <translation>crear</translation>
    </message>
    <message id="protect">
        <source></source>
        <translation>proteger</translation>
    </message>
    <message id="write">
        <source></source>
        <translation>escribir</translation>
    </message>
    <message id="save">
        <source></source>
        <translation>guardar</translation>
    </message>
    <message id="replace">
        <source></source>
        <translation>reemplazar</translation>
    </message>
    <message id="set the dates of">
        <source></source>
        <translation>establecer las fechas de</translation>
    </message>
    <message id="inspect">
        <source></source>
        <translation>inspeccionar</translation>
    </message>
    <message id="The name exceeds the MTP limit of 254 UTF-16 units or contains a null character.">
        <source></source>
        <translation>El nombre supera el límite de MTP de 254 unidades UTF-16 o contiene un carácter nulo.</translation>
    </message>
    <message id="close">
        <source></source>
        <translation>cerrar</translation>
    </message>
    <message id="read the folder">
        <source></source>
        <translation>leer la carpeta</translation>
    </message>
    <message id="remove">
        <source></source>
        <translation>eliminar</translation>
    </message>
    <message id="open the folder">
        <source></source>
        <translation>abrir la carpeta</translation>
    </message>
    <message id="read the volume of">
        <source></source>
        <translation>leer el volumen de</translation>
    </message>
    <message id="read">
        <source></source>
        <translation>leer</translation>
    </message>
    <message id="the simulator gave no response">
        <source></source>
        <translation>el simulador no respondió</translation>
    </message>
    <message id="GetObject did not return data">
        <source></source>
        <translation>GetObject no devolvió datos</translation>
    </message>
    <message id="invalid GetObject length">
        <source></source>
        <translation>longitud de GetObject no válida</translation>
    </message>
    <message id="the data container belongs to another transaction">
        <source></source>
        <translation>el contenedor de datos pertenece a otra transacción</translation>
    </message>
    <message id="the operation did not return a data container">
        <source></source>
        <translation>la operación no devolvió un contenedor de datos</translation>
    </message>
    <message id="negative length">
        <source></source>
        <translation>longitud negativa</translation>
    </message>
    <message id="the device returned an empty packet three times">
        <source></source>
        <translation>el dispositivo devolvió un paquete vacío tres veces</translation>
    </message>
    <message id="Invalid or oversized MTP metadata container.">
        <source></source>
        <translation>Contenedor de metadatos MTP no válido o demasiado grande.</translation>
    </message>
    <message id="the response belongs to another transaction">
        <source></source>
        <translation>la respuesta pertenece a otra transacción</translation>
    </message>
    <message id="Remote folder tree is cyclic or exceeds the supported size.">
        <source></source>
        <translation>El árbol de carpetas del dispositivo es cíclico o supera el tamaño admitido.</translation>
    </message>
    <message id="open">
        <source></source>
        <translation>abrir</translation>
    </message>
    <message id="No value for the key “%1”.">
        <source></source>
        <translation>No hay ningún valor para la clave «%1».</translation>
    </message>
    <message id="A value is missing at “%1”.">
        <source></source>
        <translation>Falta un valor en «%1».</translation>
    </message>
    <message id="Expected %1 at “%2”.">
        <source></source>
        <translation>Se esperaba %1 en «%2».</translation>
    </message>
    <message id="sent %1 of %2 bytes">
        <source></source>
        <translation>se enviaron %1 de %2 bytes</translation>
    </message>
    <message id="transfer status %1">
        <source></source>
        <translation>estado de la transferencia %1</translation>
    </message>
    <message id="USB Interface Is Busy">
        <source></source>
        <translation>La interfaz USB está ocupada</translation>
    </message>
    <message id="Another app or a desktop MTP service is using this device. Unmount or eject it in your file manager (GNOME Files, Dolphin), close other MTP apps, then try again. Kestrune can take the interface over only from a kernel driver; it never stops other programs.">
        <source></source>
        <translation>Otra app o un servicio MTP del escritorio está usando este dispositivo. Desmóntalo o expúlsalo en tu gestor de archivos (GNOME Files, Dolphin), cierra otras apps MTP y vuelve a intentarlo. Kestrune solo puede tomar la interfaz de un controlador del núcleo; nunca detiene otros programas.</translation>
    </message>
    <message id="Could Not Take USB Control">
        <source></source>
        <translation>No se pudo tomar el control USB</translation>
    </message>
    <message id="Kestrune could not take the USB interface from its kernel driver. Close other device apps, reconnect the cable, and try again.">
        <source></source>
        <translation>Kestrune no pudo tomar la interfaz USB de su controlador del núcleo. Cierra otras apps de dispositivos, vuelve a conectar el cable e inténtalo de nuevo.</translation>
    </message>
    <message id="Device Disconnected">
        <source></source>
        <translation>Dispositivo desconectado</translation>
    </message>
    <message id="Could Not Connect">
        <source></source>
        <translation>No se pudo conectar</translation>
    </message>
    <message id="An unknown error occurred.">
        <source></source>
        <translation>Se produjo un error desconocido.</translation>
    </message>
    <message id="The package contains an unsupported entry: %1">
        <source></source>
        <translation>El paquete contiene una entrada no compatible: %1</translation>
    </message>
    <message id="The selected folder does not contain an atmosphere/contents package.">
        <source></source>
        <translation>La carpeta seleccionada no contiene un paquete atmosphere/contents.</translation>
    </message>
    <message id="Transfer recovery degraded">
        <source></source>
        <translation>Recuperación de transferencias limitada</translation>
    </message>
    <message id="Kestrune could not update the transfer journal. The current transfer may continue, but recovery after a disconnect or restart is not guaranteed.">
        <source></source>
        <translation>Kestrune no pudo actualizar el registro de transferencias. La transferencia actual puede continuar, pero no se garantiza la recuperación tras una desconexión o un reinicio.</translation>
    </message>
    <message id="Keep the device connected, then check free space and permissions for Kestrune data before starting another transfer.">
        <source></source>
        <translation>Mantén el dispositivo conectado y luego comprueba el espacio libre y los permisos de los datos de Kestrune antes de iniciar otra transferencia.</translation>
    </message>
    <message id="Nintendo Switch (Simulator)">
        <source></source>
        <translation>Nintendo Switch (simulador)</translation>
    </message>
    <message id="Connecting">
        <source></source>
        <translation>Conectando</translation>
    </message>
    <message id="Waiting for a device">
        <source></source>
        <translation>Esperando un dispositivo</translation>
    </message>
    <message id="Connected">
        <source></source>
        <translation>Conectado</translation>
    </message>
    <message id="Needs attention">
        <source></source>
        <translation>Requiere atención</translation>
    </message>
    <message id="The previous storage is no longer available.">
        <source></source>
        <translation>El almacenamiento anterior ya no está disponible.</translation>
    </message>
    <message id="The saved folder is no longer available.">
        <source></source>
        <translation>La carpeta guardada ya no está disponible.</translation>
    </message>
    <message id="The folder already contains an item named “%1”. Nothing was renamed.">
        <source></source>
        <translation>La carpeta ya contiene un elemento llamado «%1». No se cambió ningún nombre.</translation>
    </message>
    <message id="Quit">
        <source></source>
        <translation>Salir</translation>
    </message>
    <message id="Upload Files…">
        <source></source>
        <translation>Subir archivos…</translation>
    </message>
    <message id="Download Selected…">
        <source></source>
        <translation>Descargar selección…</translation>
    </message>
    <message id="Share Selected…">
        <source></source>
        <translation>Compartir selección…</translation>
    </message>
    <message id="New Folder…">
        <source></source>
        <translation>Nueva carpeta…</translation>
    </message>
    <message id="Install Packages…">
        <source></source>
        <translation>Instalar paquetes…</translation>
    </message>
    <message id="Import New Captures…">
        <source></source>
        <translation>Importar capturas nuevas…</translation>
    </message>
    <message id="Backup All Saves…">
        <source></source>
        <translation>Copia de seguridad de todas las partidas…</translation>
    </message>
    <message id="Search Device…">
        <source></source>
        <translation>Buscar en el dispositivo…</translation>
    </message>
    <message id="Device Doctor…">
        <source></source>
        <translation>Diagnóstico del dispositivo…</translation>
    </message>
    <message id="Find macOS Metadata…">
        <source></source>
        <translation>Buscar metadatos de macOS…</translation>
    </message>
    <message id="Select All Files">
        <source></source>
        <translation>Seleccionar todos los archivos</translation>
    </message>
    <message id="Rename…">
        <source></source>
        <translation>Cambiar nombre…</translation>
    </message>
    <message id="Delete">
        <source></source>
        <translation>Eliminar</translation>
    </message>
    <message id="Quick Look">
        <source></source>
        <translation>Vista rápida</translation>
    </message>
    <message id="Settings…">
        <source></source>
        <translation>Ajustes…</translation>
    </message>
    <message id="Back">
        <source></source>
        <translation>Atrás</translation>
    </message>
    <message id="Refresh">
        <source></source>
        <translation>Actualizar</translation>
    </message>
    <message id="Add Favorite">
        <source></source>
        <translation>Añadir a favoritos</translation>
    </message>
    <message id="Show Sidebar">
        <source></source>
        <translation>Mostrar barra lateral</translation>
    </message>
    <message id="Keyboard Shortcuts">
        <source></source>
        <translation>Atajos de teclado</translation>
    </message>
    <message id="Remove Favorite">
        <source></source>
        <translation>Quitar de favoritos</translation>
    </message>
    <message id="Hide Sidebar">
        <source></source>
        <translation>Ocultar barra lateral</translation>
    </message>
    <message id="&amp;File">
        <source></source>
        <translation>&amp;Archivo</translation>
    </message>
    <message id="&amp;Edit">
        <source></source>
        <translation>&amp;Edición</translation>
    </message>
    <message id="&amp;Device">
        <source></source>
        <translation>&amp;Dispositivo</translation>
    </message>
    <message id="&amp;View">
        <source></source>
        <translation>&amp;Ver</translation>
    </message>
    <message id="&amp;Help">
        <source></source>
        <translation>A&amp;yuda</translation>
    </message>
    <message id="Settings">
        <source></source>
        <translation>Ajustes</translation>
    </message>
    <message id="Toggle Sidebar">
        <source></source>
        <translation>Mostrar u ocultar la barra lateral</translation>
    </message>
    <message id="Previous">
        <source></source>
        <translation>Anterior</translation>
    </message>
    <message id="Next">
        <source></source>
        <translation>Siguiente</translation>
    </message>
    <message id="Close">
        <source></source>
        <translation>Cerrar</translation>
    </message>
    <message id="Space">
        <source></source>
        <translation>Espacio</translation>
    </message>
    <message id="In Quick Look">
        <source></source>
        <translation>En la vista rápida</translation>
    </message>
    <message id="The save backup contains an unsafe path: %1">
        <source></source>
        <translation>La copia de seguridad de partidas contiene una ruta no segura: %1</translation>
    </message>
    <message id="The save backup manifest contains a duplicate path: %1">
        <source></source>
        <translation>El manifiesto de la copia de seguridad contiene una ruta duplicada: %1</translation>
    </message>
    <message id="The save backup contains a symbolic link: %1">
        <source></source>
        <translation>La copia de seguridad de partidas contiene un enlace simbólico: %1</translation>
    </message>
    <message id="The save backup contains an unsupported entry: %1">
        <source></source>
        <translation>La copia de seguridad de partidas contiene una entrada no compatible: %1</translation>
    </message>
    <message id="The save backup manifest is malformed.">
        <source></source>
        <translation>El manifiesto de la copia de seguridad está mal formado.</translation>
    </message>
    <message id="The save backup manifest could not be saved safely.">
        <source></source>
        <translation>No se pudo guardar de forma segura el manifiesto de la copia de seguridad.</translation>
    </message>
    <message id="The downloaded save does not match its planned backup entry.">
        <source></source>
        <translation>La partida descargada no coincide con su entrada de copia de seguridad prevista.</translation>
    </message>
    <message id="This save backup receipt was already recorded with different bytes.">
        <source></source>
        <translation>Este recibo de copia de seguridad ya se registró con otros bytes.</translation>
    </message>
    <message id="Transfer failed. Open diagnostics for technical details.">
        <source></source>
        <translation>La transferencia falló. Abre el diagnóstico para ver los detalles técnicos.</translation>
    </message>
    <message id="Outcome unknown. Inspect the device before retrying from the beginning.">
        <source></source>
        <translation>Resultado desconocido. Revisa el dispositivo antes de reintentar desde el principio.</translation>
    </message>
    <message id="Kestrune could not save the transfer journal. The transfer was not started because recovery would be unsafe.">
        <source></source>
        <translation>Kestrune no pudo guardar el registro de transferencias. La transferencia no se inició porque la recuperación no sería segura.</translation>
    </message>
    <message id="Transfer journal unavailable">
        <source></source>
        <translation>Registro de transferencias no disponible</translation>
    </message>
    <message id="Check free space and permissions for Kestrune data, then retry.">
        <source></source>
        <translation>Comprueba el espacio libre y los permisos de los datos de Kestrune y vuelve a intentarlo.</translation>
    </message>
    <message id="“%1” is not a regular file.">
        <source></source>
        <translation>«%1» no es un archivo normal.</translation>
    </message>
    <message id="“%1” is too large to read (%2; at most %3).">
        <source></source>
        <translation>«%1» es demasiado grande para leerlo (%2; como máximo %3).</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: the file is too large (%2; the limit is %3).">
        <source></source>
        <translation>Kestrune no puede leer el registro de transferencias «%1»: el archivo es demasiado grande (%2; el límite es %3).</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: it is not a regular file.">
        <source></source>
        <translation>Kestrune no puede leer el registro de transferencias «%1»: no es un archivo normal.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: it was written by another version of Kestrune.">
        <source></source>
        <translation>Kestrune no puede leer el registro de transferencias «%1»: lo escribió otra versión de Kestrune.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: the file is damaged.">
        <source></source>
        <translation>Kestrune no puede leer el registro de transferencias «%1»: el archivo está dañado.</translation>
    </message>
    <message id="The transfer was not started because recovery would be unsafe.">
        <source></source>
        <translation>La transferencia no se inició porque la recuperación no sería segura.</translation>
    </message>
    <message id="Kestrune leaves the file as it is. Move it elsewhere (or delete it), then restart Kestrune.">
        <source></source>
        <translation>Kestrune deja el archivo tal como está. Muévalo a otro lugar (o elimínelo) y reinicie Kestrune.</translation>
    </message>
    <message id="%1 completed, %2 need attention">
        <source></source>
        <translation type="vanished">%1 completadas, %2 requieren atención</translation>
    </message>
    <message id="The queue stopped after a stale device handle. Inspect the destination before retrying.">
        <source></source>
        <translation>La cola se detuvo por un identificador del dispositivo caducado. Revisa el destino antes de reintentar.</translation>
    </message>
    <message id="Transfer destination handle expired">
        <source></source>
        <translation>El identificador del destino caducó</translation>
    </message>
    <message id="The device rejected an old object or parent handle. Kestrune stopped the queue before another item could use it.">
        <source></source>
        <translation>El dispositivo rechazó un identificador antiguo de objeto o de carpeta. Kestrune detuvo la cola antes de que otro elemento pudiera usarlo.</translation>
    </message>
    <message id="Kestrune will refresh storage and resolve the saved path by names. Review the recovered folder before retrying.">
        <source></source>
        <translation>Kestrune actualizará el almacenamiento y resolverá la ruta guardada por nombres. Revisa la carpeta recuperada antes de reintentar.</translation>
    </message>
    <message id="Cancellation occurred after the transfer started. Inspect the destination before retrying.">
        <source></source>
        <translation>La cancelación ocurrió después de iniciar la transferencia. Revisa el destino antes de reintentar.</translation>
    </message>
    <message id="Cancellation timed out. Kestrune closed the USB session; inspect the destination before retrying.">
        <source></source>
        <translation>La cancelación agotó el tiempo de espera. Kestrune cerró la sesión USB; revisa el destino antes de reintentar.</translation>
    </message>
    <message id="Transfer stopped by recovery watchdog">
        <source></source>
        <translation>Transferencia detenida por el supervisor de recuperación</translation>
    </message>
    <message id="The device did not finish cancellation within 3 seconds, so Kestrune closed the USB session.">
        <source></source>
        <translation>El dispositivo no terminó la cancelación en 3 segundos, así que Kestrune cerró la sesión USB.</translation>
    </message>
    <message id="Reconnect the device, inspect the destination, then retry. A new transfer will not overlap the old transaction.">
        <source></source>
        <translation>Vuelve a conectar el dispositivo, revisa el destino y reintenta. Una transferencia nueva no se superpondrá a la transacción anterior.</translation>
    </message>
    <message id="Connection lost. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Se perdió la conexión. El reintento empieza desde el principio; no se puede reanudar por rangos de bytes.</translation>
    </message>
    <message id="Modify System Storage">
        <source></source>
        <translation>Modificar almacenamiento del sistema</translation>
    </message>
    <message id="You are about to %1 in “%2”. A mistake could damage console data. Continue only if you understand what the file is for.">
        <source></source>
        <translation>Estás a punto de %1 en «%2». Un error podría dañar los datos de la consola. Continúa solo si sabes para qué sirve el archivo.</translation>
    </message>
    <message id="Continue">
        <source></source>
        <translation>Continuar</translation>
    </message>
    <message id="Cancel">
        <source></source>
        <translation>Cancelar</translation>
    </message>
    <message id="Replace Existing Files?">
        <source></source>
        <translation>¿Reemplazar los archivos existentes?</translation>
    </message>
    <message id="Matching folders will be merged and files with the same names will be replaced. Other items on the device will remain untouched.">
        <source></source>
        <translation>Las carpetas coincidentes se combinarán y los archivos con el mismo nombre se reemplazarán. Los demás elementos del dispositivo no se tocarán.</translation>
    </message>
    <message id="Replace All">
        <source></source>
        <translation>Reemplazar todo</translation>
    </message>
    <message id="Done">
        <source></source>
        <translation>Listo</translation>
    </message>
    <message id="Connect the matching device to open this favorite">
        <source></source>
        <translation>Conecta el dispositivo correspondiente para abrir este favorito</translation>
    </message>
    <message id="Favorites could not be saved.">
        <source></source>
        <translation>No se pudieron guardar los favoritos.</translation>
    </message>
    <message id="Folders">
        <source></source>
        <translation>Carpetas</translation>
    </message>
    <message id="No date">
        <source></source>
        <translation>Sin fecha</translation>
    </message>
    <message id="The operation could not be completed.">
        <source></source>
        <translation>No se pudo completar la operación.</translation>
    </message>
    <message id="Download cancelled">
        <source></source>
        <translation>Descarga cancelada</translation>
    </message>
    <message id="Item saved to this computer">
        <source></source>
        <translation>Elemento guardado en este ordenador</translation>
    </message>
    <message id="Items saved to this computer">
        <source></source>
        <translation>Elementos guardados en este ordenador</translation>
    </message>
    <message id="Save File">
        <source></source>
        <translation>Guardar archivo</translation>
    </message>
    <message id="Choose a destination folder">
        <source></source>
        <translation>Elige una carpeta de destino</translation>
    </message>
    <message id="Save Here">
        <source></source>
        <translation>Guardar aquí</translation>
    </message>
    <message id="No items could be shared.">
        <source></source>
        <translation>No se pudo compartir ningún elemento.</translation>
    </message>
    <message id="Could not show the shared items.">
        <source></source>
        <translation>No se pudieron mostrar los elementos compartidos.</translation>
    </message>
    <message id="Items are ready to share">
        <source></source>
        <translation>Los elementos están listos para compartir</translation>
    </message>
    <message id="Deleted %1 of %2; remaining items were not changed.">
        <source></source>
        <translation>Se eliminaron %1 de %2; los demás elementos no se modificaron.</translation>
    </message>
    <message id="New Folder">
        <source></source>
        <translation>Nueva carpeta</translation>
    </message>
    <message id="Enter a folder name:">
        <source></source>
        <translation>Escribe un nombre de carpeta:</translation>
    </message>
    <message id="create a folder">
        <source></source>
        <translation>crear una carpeta</translation>
    </message>
    <message id="Rename">
        <source></source>
        <translation>Cambiar nombre</translation>
    </message>
    <message id="New name:">
        <source></source>
        <translation>Nombre nuevo:</translation>
    </message>
    <message id="rename the item">
        <source></source>
        <translation>cambiar el nombre del elemento</translation>
    </message>
    <message id="Delete “%1”?">
        <source></source>
        <translation>¿Eliminar «%1»?</translation>
    </message>
    <message id="Delete %1 items?">
        <source></source>
        <translation type="vanished">¿Eliminar %1 elementos?</translation>
    </message>
    <message id="In Installed games, this may remove a game from your Nintendo Switch. This cannot be undone after confirmation.">
        <source></source>
        <translation>En Juegos instalados, esto puede eliminar un juego de tu Nintendo Switch. No se puede deshacer tras confirmarlo.</translation>
    </message>
    <message id="The items will be deleted from the device without being moved to the Trash.">
        <source></source>
        <translation>Los elementos se eliminarán del dispositivo sin pasar por la papelera.</translation>
    </message>
    <message id="delete items">
        <source></source>
        <translation>eliminar elementos</translation>
    </message>
    <message id="The partial folder was kept. Retry will use a new recovery folder.">
        <source></source>
        <translation>Se conservó la carpeta parcial. El reintento usará una carpeta de recuperación nueva.</translation>
    </message>
    <message id="Transfer queue completed">
        <source></source>
        <translation>Cola de transferencias completada</translation>
    </message>
    <message id="This agent transfer cannot be retried from the queue. Create a new transfer plan and confirm it.">
        <source></source>
        <translation>Esta transferencia del agente no se puede reintentar desde la cola. Crea un plan de transferencia nuevo y confírmalo.</translation>
    </message>
    <message id="Retry interrupted DBI transfer?">
        <source></source>
        <translation>¿Reintentar la transferencia DBI interrumpida?</translation>
    </message>
    <message id="The package may already have reached DBI. Check the console first. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Puede que el paquete ya haya llegado a DBI. Revisa primero la consola. El reintento empieza desde el principio; no se puede reanudar por rangos de bytes.</translation>
    </message>
    <message id="Retry from Beginning">
        <source></source>
        <translation>Reintentar desde el principio</translation>
    </message>
    <message id="%1 of %2">
        <source></source>
        <translation>%1 de %2</translation>
    </message>
    <message id="Solution: %1">
        <source></source>
        <translation>Solución: %1</translation>
    </message>
    <message id="Transfer complete">
        <source></source>
        <translation>Transferencia completada</translation>
    </message>
    <message id="Details">
        <source></source>
        <translation>Detalles</translation>
    </message>
    <message id="Transfer progress">
        <source></source>
        <translation>Progreso de la transferencia</translation>
    </message>
    <message id="DBI is processing the transferred data. Do not disconnect your Switch.">
        <source></source>
        <translation>DBI está procesando los datos transferidos. No desconectes tu Switch.</translation>
    </message>
    <message id="Recent transfers">
        <source></source>
        <translation>Transferencias recientes</translation>
    </message>
    <message id="Clear History">
        <source></source>
        <translation>Borrar historial</translation>
    </message>
    <message id="%1 percent">
        <source></source>
        <translation type="vanished">%1 por ciento</translation>
    </message>
    <message id="%1 of %2 completed">
        <source></source>
        <translation>%1 de %2 completadas</translation>
    </message>
    <message id="%1 · Waiting for DBI response…">
        <source></source>
        <translation>%1 · Esperando respuesta de DBI…</translation>
    </message>
    <message id="%1 · about %2 remaining">
        <source></source>
        <translation>%1 · quedan unos %2</translation>
    </message>
    <message id="%1 · estimating time…">
        <source></source>
        <translation>%1 · calculando el tiempo…</translation>
    </message>
    <message id="Transfer queue">
        <source></source>
        <translation>Cola de transferencias</translation>
    </message>
    <message id="Transfer summary">
        <source></source>
        <translation>Resumen de la transferencia</translation>
    </message>
    <message id="Waiting">
        <source></source>
        <translation>En espera</translation>
    </message>
    <message id="about %1">
        <source></source>
        <translation>unos %1</translation>
    </message>
    <message id="Estimating…">
        <source></source>
        <translation>Calculando…</translation>
    </message>
    <message id="Awaiting DBI response…">
        <source></source>
        <translation>Esperando respuesta de DBI…</translation>
    </message>
    <message id="Finishing…">
        <source></source>
        <translation>Finalizando…</translation>
    </message>
    <message id="Cancel requested…">
        <source></source>
        <translation>Cancelación solicitada…</translation>
    </message>
    <message id="Stopping safely…">
        <source></source>
        <translation>Deteniendo de forma segura…</translation>
    </message>
    <message id="Completed">
        <source></source>
        <translation>Completada</translation>
    </message>
    <message id="Sent to DBI">
        <source></source>
        <translation>Enviado a DBI</translation>
    </message>
    <message id="Imported">
        <source></source>
        <translation>Importado</translation>
    </message>
    <message id="Backed Up">
        <source></source>
        <translation>Copia de seguridad hecha</translation>
    </message>
    <message id="Verified · skipped">
        <source></source>
        <translation>Verificado · omitido</translation>
    </message>
    <message id="Failed">
        <source></source>
        <translation>Falló</translation>
    </message>
    <message id="Cancelled">
        <source></source>
        <translation>Cancelada</translation>
    </message>
    <message id="Interrupted">
        <source></source>
        <translation>Interrumpida</translation>
    </message>
    <message id="%1 · %2">
        <source></source>
        <translation>%1 · %2</translation>
    </message>
    <message id="Saved and local byte count verified">
        <source></source>
        <translation>Guardado y recuento de bytes local verificado</translation>
    </message>
    <message id="Verified in the destination folder">
        <source></source>
        <translation>Verificado en la carpeta de destino</translation>
    </message>
    <message id="Identical destination object verified · skipped">
        <source></source>
        <translation>Objeto idéntico en el destino verificado · omitido</translation>
    </message>
    <message id="Accepted by the device">
        <source></source>
        <translation>Aceptado por el dispositivo</translation>
    </message>
    <message id="Sent to DBI · confirm installation on the console">
        <source></source>
        <translation>Enviado a DBI · confirma la instalación en la consola</translation>
    </message>
    <message id="Not verified">
        <source></source>
        <translation>No verificado</translation>
    </message>
    <message id="Outcome unknown · inspect the device before retrying">
        <source></source>
        <translation>Resultado desconocido · revisa el dispositivo antes de reintentar</translation>
    </message>
    <message id="%1 free">
        <source></source>
        <translation>%1 libres</translation>
    </message>
    <message id="Read only">
        <source></source>
        <translation>Solo lectura</translation>
    </message>
    <message id="Writable">
        <source></source>
        <translation>Con escritura</translation>
    </message>
    <message id="%1, read only">
        <source></source>
        <translation>%1, solo lectura</translation>
    </message>
    <message id="%1, writable">
        <source></source>
        <translation>%1, con escritura</translation>
    </message>
    <message id="Open">
        <source></source>
        <translation>Abrir</translation>
    </message>
    <message id="Download…">
        <source></source>
        <translation>Descargar…</translation>
    </message>
    <message id="Retry">
        <source></source>
        <translation>Reintentar</translation>
    </message>
    <message id="Loading folder…">
        <source></source>
        <translation>Cargando carpeta…</translation>
    </message>
    <message id="Preparing Quick Look…">
        <source></source>
        <translation>Preparando la vista rápida…</translation>
    </message>
    <message id="Folder">
        <source></source>
        <translation>Carpeta</translation>
    </message>
    <message id="Selected">
        <source></source>
        <translation>Seleccionado</translation>
    </message>
    <message id="No storage available">
        <source></source>
        <translation>No hay almacenamiento disponible</translation>
    </message>
    <message id="DBI will process uploaded packages on the console">
        <source></source>
        <translation>DBI procesará en la consola los paquetes subidos</translation>
    </message>
    <message id="%1 items">
        <source></source>
        <translation type="vanished">%1 elementos</translation>
    </message>
    <message id="%1 selected · %2">
        <source></source>
        <translation type="vanished">%1 seleccionados · %2</translation>
    </message>
    <message id="Photos">
        <source></source>
        <translation>Fotos</translation>
    </message>
    <message id="Videos">
        <source></source>
        <translation>Vídeos</translation>
    </message>
    <message id="Release files to upload">
        <source></source>
        <translation>Suelta los archivos para subirlos</translation>
    </message>
    <message id="Clear Filter">
        <source></source>
        <translation>Quitar filtro</translation>
    </message>
    <message id="Filter">
        <source></source>
        <translation>Filtro</translation>
    </message>
    <message id="View">
        <source></source>
        <translation>Vista</translation>
    </message>
    <message id="Files">
        <source></source>
        <translation>Archivos</translation>
    </message>
    <message id="Root">
        <source></source>
        <translation>Raíz</translation>
    </message>
    <message id="List">
        <source></source>
        <translation>Lista</translation>
    </message>
    <message id="Grid">
        <source></source>
        <translation>Cuadrícula</translation>
    </message>
    <message id="All">
        <source></source>
        <translation>Todo</translation>
    </message>
    <message id="Sort">
        <source></source>
        <translation>Ordenar</translation>
    </message>
    <message id="Name">
        <source></source>
        <translation>Nombre</translation>
    </message>
    <message id="Date">
        <source></source>
        <translation>Fecha</translation>
    </message>
    <message id="Size">
        <source></source>
        <translation>Tamaño</translation>
    </message>
    <message id="Type">
        <source></source>
        <translation>Tipo</translation>
    </message>
    <message id="Direction">
        <source></source>
        <translation>Dirección</translation>
    </message>
    <message id="Ascending">
        <source></source>
        <translation>Ascendente</translation>
    </message>
    <message id="Descending">
        <source></source>
        <translation>Descendente</translation>
    </message>
    <message id="Group by date">
        <source></source>
        <translation>Agrupar por fecha</translation>
    </message>
    <message id="Thumbnail size">
        <source></source>
        <translation>Tamaño de miniaturas</translation>
    </message>
    <message id="This folder is empty">
        <source></source>
        <translation>Esta carpeta está vacía</translation>
    </message>
    <message id="Drag files here from your file manager">
        <source></source>
        <translation>Arrastra aquí archivos desde el gestor de archivos</translation>
    </message>
    <message id="Choose Files…">
        <source></source>
        <translation>Elegir archivos…</translation>
    </message>
    <message id="There are no items in this section">
        <source></source>
        <translation>No hay elementos en esta sección</translation>
    </message>
    <message id="No matching items">
        <source></source>
        <translation>No hay elementos coincidentes</translation>
    </message>
    <message id="This folder has items, but the current filter hides them.">
        <source></source>
        <translation>Esta carpeta tiene elementos, pero el filtro actual los oculta.</translation>
    </message>
    <message id="Game Title">
        <source></source>
        <translation>Título del juego</translation>
    </message>
    <message id="Drag to reorder favorites">
        <source></source>
        <translation>Arrastra para reordenar los favoritos</translation>
    </message>
    <message id="Move Favorite Up">
        <source></source>
        <translation>Subir favorito</translation>
    </message>
    <message id="Move Favorite Down">
        <source></source>
        <translation>Bajar favorito</translation>
    </message>
    <message id="Folder location was refreshed">
        <source></source>
        <translation>Se actualizó la ubicación de la carpeta</translation>
    </message>
    <message id="The folder you were viewing was moved, renamed or deleted on the device. Kestrune now shows the nearest folder that still exists.">
        <source></source>
        <translation>La carpeta que estabas viendo se movió, se cambió de nombre o se eliminó en el dispositivo. Kestrune muestra ahora la carpeta más cercana que todavía existe.</translation>
    </message>
    <message id="Check the folder shown before you continue. No transfer used the old location.">
        <source></source>
        <translation>Revisa la carpeta mostrada antes de continuar. Ninguna transferencia usó la ubicación anterior.</translation>
    </message>
    <message id="Computer went to sleep. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>El ordenador entró en reposo. El reintento empieza desde el principio; no se puede reanudar por rangos de bytes.</translation>
    </message>
    <message id="Device found, but no items were returned">
        <source></source>
        <translation>Se encontró el dispositivo, pero no devolvió ningún elemento</translation>
    </message>
    <message id="Kestrune refreshed storage IDs and repeated the root listing once. The device still returned an empty result.">
        <source></source>
        <translation>Kestrune actualizó los identificadores de almacenamiento y repitió una vez el listado de la raíz. El dispositivo volvió a devolver un resultado vacío.</translation>
    </message>
    <message id="On the Switch, leave DBI MTP, start “Run MTP responder” again, then choose Retry.">
        <source></source>
        <translation>En la Switch, salga de DBI MTP, vuelva a iniciar «Run MTP responder» y elija Reintentar.</translation>
    </message>
    <message id="Reopen Settings → Data Management → Copy to a Computer via USB Connection, then choose Retry.">
        <source></source>
        <translation>Vuelva a abrir Configuración → Gestión de datos → Copiar a un ordenador mediante conexión USB y elija Reintentar.</translation>
    </message>
    <message id="Unlock the phone, choose USB → File transfer, keep the screen awake, then choose Retry.">
        <source></source>
        <translation>Desbloquee el teléfono, elija USB → Transferencia de archivos, mantenga la pantalla encendida y elija Reintentar.</translation>
    </message>
    <message id="Transfer recovery needs an explicit destination">
        <source></source>
        <translation>La recuperación de la transferencia necesita un destino explícito</translation>
    </message>
    <message id="This saved transfer has no verified remote parent path, so Kestrune will not retry it at the device root.">
        <source></source>
        <translation>Esta transferencia guardada no tiene una ruta de carpeta remota verificada, así que Kestrune no la reintentará en la raíz del dispositivo.</translation>
    </message>
    <message id="Start a new transfer from the intended folder.">
        <source></source>
        <translation>Inicie una nueva transferencia desde la carpeta deseada.</translation>
    </message>
    <message id="Transfer recovery needs the same device">
        <source></source>
        <translation>La recuperación de la transferencia necesita el mismo dispositivo</translation>
    </message>
    <message id="Kestrune could not confirm that this is the physical device saved in the transfer journal.">
        <source></source>
        <translation>Kestrune no pudo confirmar que este sea el dispositivo físico guardado en el registro de transferencias.</translation>
    </message>
    <message id="Automatic retry is disabled. Inspect both devices and start a new transfer from the intended source or destination.">
        <source></source>
        <translation>El reintento automático está desactivado. Revise ambos dispositivos e inicie una nueva transferencia desde el origen o hacia el destino deseados.</translation>
    </message>
    <message id="Upload recovery needs a verified source">
        <source></source>
        <translation>La recuperación de la subida necesita un origen verificado</translation>
    </message>
    <message id="“%1” does not have a complete, matching file snapshot in the transfer journal.">
        <source></source>
        <translation>«%1» no tiene una instantánea de archivo completa y coincidente en el registro de transferencias.</translation>
    </message>
    <message id="Start a new transfer from the current file. Kestrune will not automatically retry an old or changed source.">
        <source></source>
        <translation>Inicie una nueva transferencia desde el archivo actual. Kestrune no reintentará automáticamente un origen antiguo o modificado.</translation>
    </message>
    <message id="Download recovery needs destination review">
        <source></source>
        <translation>La recuperación de la descarga necesita revisar el destino</translation>
    </message>
    <message id="“%1” no longer matches the destination state saved in the transfer journal.">
        <source></source>
        <translation>«%1» ya no coincide con el estado del destino guardado en el registro de transferencias.</translation>
    </message>
    <message id="Inspect the existing item and start a new download. Kestrune will not overwrite or merge it automatically.">
        <source></source>
        <translation>Revise el elemento existente e inicie una nueva descarga. Kestrune no lo sobrescribirá ni lo combinará automáticamente.</translation>
    </message>
    <message id="Interrupted transfer recovered">
        <source></source>
        <translation>Se recuperó una transferencia interrumpida</translation>
    </message>
    <message id="Kestrune restored unresolved transfer jobs and marked unfinished items as interrupted.">
        <source></source>
        <translation>Kestrune restauró los trabajos de transferencia pendientes y marcó los elementos sin terminar como interrumpidos.</translation>
    </message>
    <message id="Reconnect the same physical device, inspect the destination, then retry interrupted items from the beginning.">
        <source></source>
        <translation>Vuelva a conectar el mismo dispositivo físico, revise el destino y reintente desde el principio los elementos interrumpidos.</translation>
    </message>
    <message id="Interrupted upload left items on the device">
        <source></source>
        <translation>Una subida interrumpida dejó elementos en el dispositivo</translation>
    </message>
    <message id="Kestrune could not put back or remove “%1” after an interrupted upload.">
        <source></source>
        <translation>Kestrune no pudo restaurar ni eliminar «%1» tras una subida interrumpida.</translation>
    </message>
    <message id="Open that folder on the device, keep the version you want and delete the rest before retrying.">
        <source></source>
        <translation>Abra esa carpeta en el dispositivo, conserve la versión que quiera y elimine el resto antes de reintentar.</translation>
    </message>
    <message id="Saved destination moved or disappeared">
        <source></source>
        <translation>El destino guardado se movió o desapareció</translation>
    </message>
    <message id="Kestrune discarded stale MTP handles and could not resolve “%1”.">
        <source></source>
        <translation>Kestrune descartó los identificadores MTP obsoletos y no pudo localizar «%1».</translation>
    </message>
    <message id="Open the destination again from the nearest live folder before retrying. No file was sent to an old handle.">
        <source></source>
        <translation>Vuelva a abrir el destino desde la carpeta existente más cercana antes de reintentar. No se envió ningún archivo a un identificador antiguo.</translation>
    </message>
    <message id="upload files">
        <source></source>
        <translation>subir archivos</translation>
    </message>
    <message id="Choose files or folders">
        <source></source>
        <translation>Elija archivos o carpetas</translation>
    </message>
    <message id="Upload">
        <source></source>
        <translation>Subir</translation>
    </message>
    <message id="Upload cancelled">
        <source></source>
        <translation>Subida cancelada</translation>
    </message>
    <message id="Packages sent to DBI. Confirm installation on the console.">
        <source></source>
        <translation>Paquetes enviados a DBI. Confirme la instalación en la consola.</translation>
    </message>
    <message id="File uploaded to the device">
        <source></source>
        <translation>Archivo subido al dispositivo</translation>
    </message>
    <message id="Files uploaded to the device">
        <source></source>
        <translation type="vanished">Archivos subidos al dispositivo</translation>
    </message>
    <message id="Connect. See. Move.">
        <source></source>
        <translation>Conecte. Vea. Mueva.</translation>
    </message>
    <message id="Files over cable, with a clear next step.">
        <source></source>
        <translation>Archivos por cable, con un siguiente paso claro.</translation>
    </message>
    <message id="Device Doctor">
        <source></source>
        <translation>Diagnóstico del dispositivo</translation>
    </message>
    <message id="Open DBI → Run MTP responder">
        <source></source>
        <translation>Abra DBI → Run MTP responder</translation>
    </message>
    <message id="Switch Media">
        <source></source>
        <translation>Multimedia de Switch</translation>
    </message>
    <message id="Settings → Data Management → Copy via USB">
        <source></source>
        <translation>Configuración → Gestión de datos → Copiar por USB</translation>
    </message>
    <message id="USB → File transfer">
        <source></source>
        <translation>USB → Transferencia de archivos</translation>
    </message>
    <message id="Passed">
        <source></source>
        <translation>Superado</translation>
    </message>
    <message id="In progress">
        <source></source>
        <translation>En curso</translation>
    </message>
    <message id="Not reached">
        <source></source>
        <translation>No alcanzado</translation>
    </message>
    <message id="Device connection is ready">
        <source></source>
        <translation>La conexión con el dispositivo está lista</translation>
    </message>
    <message id="USB, MTP, storage enumeration, and the first folder all completed successfully.">
        <source></source>
        <translation>USB, MTP, la enumeración de almacenamientos y la primera carpeta se completaron correctamente.</translation>
    </message>
    <message id="Waiting for a compatible device">
        <source></source>
        <translation>Esperando un dispositivo compatible</translation>
    </message>
    <message id="Connect with a data cable. On Android choose File transfer; on Switch start the matching USB or DBI MTP mode.">
        <source></source>
        <translation>Conecte con un cable de datos. En Android elija Transferencia de archivos; en la Switch inicie el modo USB o DBI MTP correspondiente.</translation>
    </message>
    <message id="%1 profile · %2 storages">
        <source></source>
        <translation type="vanished">perfil %1 · %2 almacenamientos</translation>
    </message>
    <message id="Take Over USB and Retry">
        <source></source>
        <translation>Tomar el USB y reintentar</translation>
    </message>
    <message id="Diagnostics copied to the clipboard">
        <source></source>
        <translation>Diagnóstico copiado al portapapeles</translation>
    </message>
    <message id="Could not copy the diagnostics; see the log">
        <source></source>
        <translation>No se pudo copiar el diagnóstico; consulte el registro</translation>
    </message>
    <message id="See where the USB and MTP connection needs attention.">
        <source></source>
        <translation>Vea dónde necesita atención la conexión USB y MTP.</translation>
    </message>
    <message id="Copy Diagnostics">
        <source></source>
        <translation>Copiar diagnóstico</translation>
    </message>
    <message id="Open Logs">
        <source></source>
        <translation>Abrir registros</translation>
    </message>
    <message id="Status">
        <source></source>
        <translation>Estado</translation>
    </message>
    <message id="More Actions">
        <source></source>
        <translation>Más acciones</translation>
    </message>
    <message id="Kestrune">
        <source></source>
        <translation>Kestrune</translation>
    </message>
    <message id="Open Parent Folder">
        <source></source>
        <translation>Abrir carpeta superior</translation>
    </message>
    <message id="Expanded">
        <source></source>
        <translation>Expandido</translation>
    </message>
    <message id="Collapsed">
        <source></source>
        <translation>Contraído</translation>
    </message>
    <message id="FOUND">
        <source></source>
        <translation>ENCONTRADOS</translation>
    </message>
    <message id="Disconnect">
        <source></source>
        <translation>Desconectar</translation>
    </message>
    <message id="Connected inline">
        <source></source>
        <translation>Conectado</translation>
    </message>
    <message id="No device connected">
        <source></source>
        <translation>Ningún dispositivo conectado</translation>
    </message>
    <message id="the device is still sending the data of an earlier transfer after every reset. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>el dispositivo sigue enviando los datos de una transferencia anterior tras cada reinicio. Reinicia el modo MTP de la consola (sal de él y vuelve a iniciarlo) y luego conéctate de nuevo.</translation>
    </message>
    <message id="Disconnect and reconnect the device, then try again.">
        <source></source>
        <translation>Desconecta y vuelve a conectar el dispositivo y, después, inténtalo de nuevo.</translation>
    </message>
    <message id="The device does not offer this over MTP.">
        <source></source>
        <translation>El dispositivo no ofrece esto por MTP.</translation>
    </message>
    <message id="The item was moved or deleted on the device. Refresh the folder and try again.">
        <source></source>
        <translation>El elemento se movió o se eliminó en el dispositivo. Actualiza la carpeta e inténtalo de nuevo.</translation>
    </message>
    <message id="The folder was moved or deleted on the device. Go back to a folder that still exists and try again.">
        <source></source>
        <translation>La carpeta se movió o se eliminó en el dispositivo. Vuelve a una carpeta que todavía exista e inténtalo de nuevo.</translation>
    </message>
    <message id="Free some space on the device, then try again.">
        <source></source>
        <translation>Libera espacio en el dispositivo y, después, inténtalo de nuevo.</translation>
    </message>
    <message id="Nothing can be written to this storage. Choose another storage.">
        <source></source>
        <translation>No se puede escribir nada en este almacenamiento. Elige otro almacenamiento.</translation>
    </message>
    <message id="The device does not allow this change.">
        <source></source>
        <translation>El dispositivo no permite este cambio.</translation>
    </message>
    <message id="Wait until the device has finished what it is doing, then try again.">
        <source></source>
        <translation>Espera a que el dispositivo termine lo que está haciendo y, después, inténtalo de nuevo.</translation>
    </message>
    <message id="The device refused the name. Use a shorter name without the characters %1, then try again.">
        <source></source>
        <translation>El dispositivo rechazó el nombre. Usa un nombre más corto sin los caracteres %1 y, después, inténtalo de nuevo.</translation>
    </message>
    <message id="Refresh the folder and try again.">
        <source></source>
        <translation>Actualiza la carpeta e inténtalo de nuevo.</translation>
    </message>
    <message id="The device gave no reason; a name that is too long or that uses the characters %1 often causes this. Use a shorter, simpler name, then try again.">
        <source></source>
        <translation>El dispositivo no indicó el motivo; suele deberse a un nombre demasiado largo o con los caracteres %1. Usa un nombre más corto y sencillo y, después, inténtalo de nuevo.</translation>
    </message>
    <message id="Try again; if it keeps failing, disconnect and reconnect the device.">
        <source></source>
        <translation>Inténtalo de nuevo; si sigue fallando, desconecta y vuelve a conectar el dispositivo.</translation>
    </message>
    <message id="The name “%1” is too long for the console. Use a shorter name, then try again.">
        <source></source>
        <translation>El nombre «%1» es demasiado largo para la consola. Usa un nombre más corto y, después, inténtalo de nuevo.</translation>
    </message>
    <message id="a control character">
        <source></source>
        <translation>un carácter de control</translation>
    </message>
    <message id="The console does not allow %1 in a name, so “%2” cannot be used. Use a name without the characters %3, then try again.">
        <source></source>
        <translation>La consola no admite %1 en un nombre, así que no se puede usar «%2». Usa un nombre sin los caracteres %3 y, después, inténtalo de nuevo.</translation>
    </message>
    <message id="1 item">
        <source></source>
        <translation type="vanished">1 elemento</translation>
    </message>
    <message id="Transfer cancelled">
        <source></source>
        <translation>Transferencia cancelada</translation>
    </message>
    <message id="Unavailable">
        <source></source>
        <translation>No disponible</translation>
    </message>
    <message id="The package does not contain the expected Title ID %1.">
        <source></source>
        <translation>El paquete no contiene el Title ID esperado %1.</translation>
    </message>
    <message id="The package manifest is invalid: %1">
        <source></source>
        <translation>El manifiesto del paquete no es válido: %1</translation>
    </message>
    <message id="The package contains an unsafe path: %1">
        <source></source>
        <translation>El paquete contiene una ruta no segura: %1</translation>
    </message>
    <message id="The package contains an undeclared file: %1">
        <source></source>
        <translation>El paquete contiene un archivo no declarado: %1</translation>
    </message>
    <message id="The manifest hash does not match %1.">
        <source></source>
        <translation>El hash del manifiesto no coincide con %1.</translation>
    </message>
    <message id="The manifest file entry does not match %1.">
        <source></source>
        <translation>La entrada de archivo del manifiesto no coincide con %1.</translation>
    </message>
    <message id="The package does not support game version %1.">
        <source></source>
        <translation>El paquete no es compatible con la versión del juego %1.</translation>
    </message>
    <message id="The package does not contain any translation files.">
        <source></source>
        <translation>El paquete no contiene archivos de traducción.</translation>
    </message>
    <message id="Compatible with game version %1.">
        <source></source>
        <translation>Compatible con la versión del juego %1.</translation>
    </message>
    <message id="Game version could not be confirmed from the connected device or package metadata.">
        <source></source>
        <translation>No se pudo confirmar la versión del juego desde el dispositivo conectado ni desde los metadatos del paquete.</translation>
    </message>
    <message id="The managed translation recovery record is invalid and was left untouched.">
        <source></source>
        <translation>El registro de recuperación de traducciones gestionadas no es válido y se dejó intacto.</translation>
    </message>
    <message id="Kestrune refused to change content it does not own: %1">
        <source></source>
        <translation>Kestrune se negó a cambiar contenido que no le pertenece: %1</translation>
    </message>
    <message id="The rollback backup is missing for %1.">
        <source></source>
        <translation>Falta la copia de seguridad para revertir %1.</translation>
    </message>
    <message id="The destination changed after the preview: %1">
        <source></source>
        <translation>El destino cambió después de la vista previa: %1</translation>
    </message>
    <message id="Kestrune cannot manage translation files until the Switch serial number is confirmed.">
        <source></source>
        <translation>Kestrune no puede gestionar archivos de traducción hasta confirmar el número de serie de la Switch.</translation>
    </message>
    <message id="The Switch session or destination changed after the preview. Prepare a new preview.">
        <source></source>
        <translation>La sesión de la Switch o el destino cambiaron después de la vista previa. Prepara una nueva vista previa.</translation>
    </message>
    <message id="The selected package changed after the preview. Prepare a new preview.">
        <source></source>
        <translation>El paquete seleccionado cambió después de la vista previa. Prepara una nueva vista previa.</translation>
    </message>
    <message id="The preview contains files owned by another package. Resolve those conflicts before installing.">
        <source></source>
        <translation>La vista previa contiene archivos que pertenecen a otro paquete. Resuelve esos conflictos antes de instalar.</translation>
    </message>
    <message id="Kestrune could not save the managed translation recovery record. Inspect the operation status before retrying.">
        <source></source>
        <translation>Kestrune no pudo guardar el registro de recuperación de traducciones gestionadas. Revisa el estado de la operación antes de reintentar.</translation>
    </message>
    <message id="The managed translation record is missing on this device.">
        <source></source>
        <translation>Falta el registro de la traducción gestionada en este dispositivo.</translation>
    </message>
    <message id="ambiguous destination">
        <source></source>
        <translation>destino ambiguo</translation>
    </message>
    <message id="Search">
        <source></source>
        <translation>Buscar</translation>
    </message>
    <message id="Searching">
        <source></source>
        <translation>Buscando</translation>
    </message>
    <message id="Search Device">
        <source></source>
        <translation>Buscar en el dispositivo</translation>
    </message>
    <message id="Clear Search">
        <source></source>
        <translation>Borrar búsqueda</translation>
    </message>
    <message id="Search the entire device">
        <source></source>
        <translation>Buscar en todo el dispositivo</translation>
    </message>
    <message id="Search scope">
        <source></source>
        <translation>Ámbito de búsqueda</translation>
    </message>
    <message id="Search every storage">
        <source></source>
        <translation>Buscar en todos los almacenamientos</translation>
    </message>
    <message id="Enter a search term. Kestrune searches folders directly over MTP.">
        <source></source>
        <translation>Introduce un término de búsqueda. Kestrune busca carpetas directamente por MTP.</translation>
    </message>
    <message id="The device reports folders nested more than 255 levels deep, so the search stopped.">
        <source></source>
        <translation>El dispositivo informa de carpetas anidadas a más de 255 niveles de profundidad, así que la búsqueda se detuvo.</translation>
    </message>
    <message id="This file is too large to preview. Download it instead.">
        <source></source>
        <translation>Este archivo es demasiado grande para previsualizarlo. Descárgalo.</translation>
    </message>
    <message id="File">
        <source></source>
        <translation>Archivo</translation>
    </message>
    <message id="Created">
        <source></source>
        <translation>Creado</translation>
    </message>
    <message id="Modified">
        <source></source>
        <translation>Modificado</translation>
    </message>
    <message id="Choose a Wi-Fi transfer folder">
        <source></source>
        <translation>Elige una carpeta para la transferencia por Wi-Fi</translation>
    </message>
    <message id="Share Folder">
        <source></source>
        <translation>Compartir carpeta</translation>
    </message>
    <message id="The Wi-Fi portal stopped after being idle. Start it again to transfer.">
        <source></source>
        <translation>El portal Wi-Fi se detuvo por inactividad. Inícialo de nuevo para transferir.</translation>
    </message>
    <message id="Starting local portal…">
        <source></source>
        <translation>Iniciando el portal local…</translation>
    </message>
    <message id="Ready on local network">
        <source></source>
        <translation>Listo en la red local</translation>
    </message>
    <message id="Stopped">
        <source></source>
        <translation>Detenido</translation>
    </message>
    <message id="%1 files transferred">
        <source></source>
        <translation type="vanished">%1 archivos transferidos</translation>
    </message>
    <message id="Open Shared Folder">
        <source></source>
        <translation>Abrir carpeta compartida</translation>
    </message>
    <message id="Stop">
        <source></source>
        <translation>Detener</translation>
    </message>
    <message id="Copied">
        <source></source>
        <translation>Copiado</translation>
    </message>
    <message id="Copy Address">
        <source></source>
        <translation>Copiar dirección</translation>
    </message>
    <message id="Open the address in a browser on the other device.">
        <source></source>
        <translation>Abre la dirección en un navegador del otro dispositivo.</translation>
    </message>
    <message id="Choose files to send, or tap a listed file to download it.">
        <source></source>
        <translation>Elige archivos para enviar o toca un archivo de la lista para descargarlo.</translation>
    </message>
    <message id="Stop the portal when you are finished.">
        <source></source>
        <translation>Detén el portal cuando termines.</translation>
    </message>
    <message id="Wi-Fi Transfer">
        <source></source>
        <translation>Transferencia por Wi-Fi</translation>
    </message>
    <message id="Use any phone or computer browser on the same local network.">
        <source></source>
        <translation>Usa el navegador de cualquier teléfono o equipo en la misma red local.</translation>
    </message>
    <message id="Start a private local portal">
        <source></source>
        <translation>Inicia un portal local privado</translation>
    </message>
    <message id="Choose a folder on this computer. Kestrune creates a random address that works only while this window and the app remain open.">
        <source></source>
        <translation>Elige una carpeta de este equipo. Kestrune crea una dirección aleatoria que solo funciona mientras esta ventana y la app sigan abiertas.</translation>
    </message>
    <message id="Choose Folder and Start">
        <source></source>
        <translation>Elegir carpeta e iniciar</translation>
    </message>
    <message id="Transfer files on this local network. Keep Kestrune open.">
        <source></source>
        <translation>Transfiere archivos en esta red local. Mantén Kestrune abierto.</translation>
    </message>
    <message id="Select files to send to this computer">
        <source></source>
        <translation>Selecciona archivos para enviar a este equipo</translation>
    </message>
    <message id="Choose files">
        <source></source>
        <translation>Elegir archivos</translation>
    </message>
    <message id="Files from this computer">
        <source></source>
        <translation>Archivos de este equipo</translation>
    </message>
    <message id="No files yet">
        <source></source>
        <translation>Aún no hay archivos</translation>
    </message>
    <message id="share the folder">
        <source></source>
        <translation>compartir la carpeta</translation>
    </message>
    <message id="Transfer from local automation?">
        <source></source>
        <translation>¿Transferir desde la automatización local?</translation>
    </message>
    <message id="Review this request before Kestrune writes to the connected Switch.">
        <source></source>
        <translation>Revisa esta solicitud antes de que Kestrune escriba en la Switch conectada.</translation>
    </message>
    <message id="Source">
        <source></source>
        <translation>Origen</translation>
    </message>
    <message id="Kind">
        <source></source>
        <translation>Tipo</translation>
    </message>
    <message id="DBI save storage is not available">
        <source></source>
        <translation>El almacenamiento de partidas guardadas de DBI no está disponible</translation>
    </message>
    <message id="Save backup could not be prepared">
        <source></source>
        <translation>No se pudo preparar la copia de seguridad de partidas guardadas</translation>
    </message>
    <message id="A capture storage is not available on this device.">
        <source></source>
        <translation>Este dispositivo no tiene un almacenamiento de capturas.</translation>
    </message>
    <message id="Backup All Saves">
        <source></source>
        <translation>Copia de seguridad de todas las partidas</translation>
    </message>
    <message id="Back Up Here">
        <source></source>
        <translation>Guardar copia aquí</translation>
    </message>
    <message id="Scanning saves…">
        <source></source>
        <translation>Buscando partidas guardadas…</translation>
    </message>
    <message id="No saves found">
        <source></source>
        <translation>No se encontraron partidas guardadas</translation>
    </message>
    <message id="Save backup created">
        <source></source>
        <translation>Copia de seguridad de partidas creada</translation>
    </message>
    <message id="Import New Captures">
        <source></source>
        <translation>Importar capturas nuevas</translation>
    </message>
    <message id="Import Here">
        <source></source>
        <translation>Importar aquí</translation>
    </message>
    <message id="Scanning captures…">
        <source></source>
        <translation>Buscando capturas…</translation>
    </message>
    <message id="The device connection changed. Prepare the operation again.">
        <source></source>
        <translation>La conexión del dispositivo cambió. Prepara la operación de nuevo.</translation>
    </message>
    <message id="No new captures found">
        <source></source>
        <translation>No se encontraron capturas nuevas</translation>
    </message>
    <message id="1 new capture imported">
        <source></source>
        <translation type="vanished">Se importó 1 captura nueva</translation>
    </message>
    <message id="%1 new captures imported">
        <source></source>
        <translation type="vanished">Se importaron %1 capturas nuevas</translation>
    </message>
    <message id="New">
        <source></source>
        <translation>Nuevas</translation>
    </message>
    <message id="Already imported">
        <source></source>
        <translation>Ya importadas</translation>
    </message>
    <message id="Conflicts">
        <source></source>
        <translation>Conflictos</translation>
    </message>
    <message id="Metadata uncertain">
        <source></source>
        <translation>Metadatos inciertos</translation>
    </message>
    <message id="Import %1 Files">
        <source></source>
        <translation type="vanished">Importar %1 archivos</translation>
    </message>
    <message id="Conflicts will be kept as separate files. Existing files are never overwritten silently.">
        <source></source>
        <translation>Los conflictos se guardan como archivos aparte. Los archivos existentes nunca se sobrescriben sin avisar.</translation>
    </message>
    <message id="Verified local backup">
        <source></source>
        <translation>Copia local verificada</translation>
    </message>
    <message id="Backup needs attention">
        <source></source>
        <translation>La copia necesita atención</translation>
    </message>
    <message id="Legacy or unverified manifest">
        <source></source>
        <translation>Manifiesto antiguo o sin verificar</translation>
    </message>
    <message id="Missing">
        <source></source>
        <translation>Faltan</translation>
    </message>
    <message id="Changed">
        <source></source>
        <translation>Modificados</translation>
    </message>
    <message id="Extra">
        <source></source>
        <translation>Sobrantes</translation>
    </message>
    <message id="Incomplete">
        <source></source>
        <translation>Incompletos</translation>
    </message>
    <message id="Unreadable">
        <source></source>
        <translation>Ilegibles</translation>
    </message>
    <message id="Import Preview">
        <source></source>
        <translation>Vista previa de la importación</translation>
    </message>
    <message id="Review what Kestrune found before writing files to this computer.">
        <source></source>
        <translation>Revisa lo que encontró Kestrune antes de escribir archivos en este ordenador.</translation>
    </message>
    <message id="Destination">
        <source></source>
        <translation>Destino</translation>
    </message>
    <message id="Device">
        <source></source>
        <translation>Dispositivo</translation>
    </message>
    <message id="Storage">
        <source></source>
        <translation>Almacenamiento</translation>
    </message>
    <message id="Scope">
        <source></source>
        <translation>Alcance</translation>
    </message>
    <message id="Replacements">
        <source></source>
        <translation>Reemplazos</translation>
    </message>
    <message id="%1 files · %2 bytes">
        <source></source>
        <translation>%1 archivos · %2 bytes</translation>
    </message>
    <message id="Matching files may be replaced. Kestrune will check the source and destination again before queueing.">
        <source></source>
        <translation>Los archivos coincidentes pueden reemplazarse. Kestrune volverá a comprobar el origen y el destino antes de ponerlos en cola.</translation>
    </message>
    <message id="Transfer">
        <source></source>
        <translation>Transferir</translation>
    </message>
    <message id="Translation files were copied to the Switch. Restart the game.">
        <source></source>
        <translation>Los archivos de traducción se copiaron a la Switch. Reinicia el juego.</translation>
    </message>
    <message id="Base game">
        <source></source>
        <translation>Juego base</translation>
    </message>
    <message id="Update">
        <source></source>
        <translation>Actualización</translation>
    </message>
    <message id="DLC">
        <source></source>
        <translation>DLC</translation>
    </message>
    <message id="Unclassified">
        <source></source>
        <translation>Sin clasificar</translation>
    </message>
    <message id="DBI did not expose a writable install destination.">
        <source></source>
        <translation>DBI no ofreció un destino de instalación con escritura.</translation>
    </message>
    <message id="Possible duplicate packages">
        <source></source>
        <translation>Posibles paquetes duplicados</translation>
    </message>
    <message id="%1 files have the same name and byte size as “%2”.">
        <source></source>
        <translation type="vanished">%1 archivos tienen el mismo nombre y tamaño en bytes que «%2».</translation>
    </message>
    <message id="Keep one verified copy unless these are intentionally different builds. DBI may otherwise receive the same package more than once.">
        <source></source>
        <translation>Conserve una copia verificada salvo que sean compilaciones distintas a propósito. De lo contrario, DBI podría recibir el mismo paquete más de una vez.</translation>
    </message>
    <message id="Base package is not in this set">
        <source></source>
        <translation>El paquete base no está en este conjunto</translation>
    </message>
    <message id="%1 contains an update or DLC without a base package.">
        <source></source>
        <translation>%1 contiene una actualización o DLC sin paquete base.</translation>
    </message>
    <message id="This is valid only when the base game is already installed. Check the title on the Switch before sending.">
        <source></source>
        <translation>Solo es válido si el juego base ya está instalado. Compruebe el título en la Switch antes de enviar.</translation>
    </message>
    <message id="Multiple %1 packages">
        <source></source>
        <translation>Varios paquetes de tipo %1</translation>
    </message>
    <message id="%1 contains %2 candidates of the same type.">
        <source></source>
        <translation type="vanished">%1 contiene %2 candidatos del mismo tipo.</translation>
    </message>
    <message id="Keep only the intended version, or verify every package in DBI before confirming installation.">
        <source></source>
        <translation>Conserve solo la versión deseada o verifique cada paquete en DBI antes de confirmar la instalación.</translation>
    </message>
    <message id="Package type could not be confirmed">
        <source></source>
        <translation>No se pudo confirmar el tipo de paquete</translation>
    </message>
    <message id="Kestrune classified %1 package(s) in %2 as unknown.">
        <source></source>
        <translation type="vanished">Kestrune clasificó %1 paquete(s) de %2 como desconocidos.</translation>
    </message>
    <message id="Use filenames containing a title ID and Base, Update, or DLC, then confirm the role in DBI.">
        <source></source>
        <translation>Use nombres de archivo con un ID de título y Base, Update o DLC, y confirme la función en DBI.</translation>
    </message>
    <message id="Several title groups selected">
        <source></source>
        <translation>Se seleccionaron varios grupos de títulos</translation>
    </message>
    <message id="Kestrune found %1 related package groups.">
        <source></source>
        <translation type="vanished">Kestrune encontró %1 grupos de paquetes relacionados.</translation>
    </message>
    <message id="They will be sent sequentially. Review each group and confirm the result on the console.">
        <source></source>
        <translation>Se enviarán uno tras otro. Revise cada grupo y confirme el resultado en la consola.</translation>
    </message>
    <message id="The device returned an invalid or oversized folder tree. Cleanup was stopped.">
        <source></source>
        <translation>El dispositivo devolvió un árbol de carpetas no válido o demasiado grande. Se detuvo la limpieza.</translation>
    </message>
    <message id="The source or device changed. Prepare the operation again.">
        <source></source>
        <translation>El origen o el dispositivo cambió. Prepare la operación de nuevo.</translation>
    </message>
    <message id="DBI install storage is not available">
        <source></source>
        <translation>El almacenamiento de instalación de DBI no está disponible</translation>
    </message>
    <message id="Choose Nintendo Switch packages">
        <source></source>
        <translation>Elija paquetes de Nintendo Switch</translation>
    </message>
    <message id="Nintendo Switch packages">
        <source></source>
        <translation>Paquetes de Nintendo Switch</translation>
    </message>
    <message id="Remove %1 macOS metadata files?">
        <source></source>
        <translation type="vanished">¿Eliminar %1 archivos de metadatos de macOS?</translation>
    </message>
    <message id="Folder: %1&#10;Total size: %2&#10;Only the listed ._* and .DS_Store files will be removed, including those in subfolders. They contain macOS metadata. Deletion cannot be undone.">
        <source></source>
        <translation>Carpeta: %1
Tamaño total: %2
Solo se eliminarán los archivos ._* y .DS_Store de la lista, incluidos los de las subcarpetas. Contienen metadatos de macOS. La eliminación no se puede deshacer.</translation>
    </message>
    <message id="Companion files without a matching original: %1. Copying may have been incomplete; cleanup will not restore missing originals.">
        <source></source>
        <translation>Archivos complementarios sin original correspondiente: %1. La copia pudo quedar incompleta; la limpieza no restaurará los originales que faltan.</translation>
    </message>
    <message id="Original missing">
        <source></source>
        <translation>Falta el original</translation>
    </message>
    <message id="Remove %1 files">
        <source></source>
        <translation type="vanished">Eliminar %1 archivos</translation>
    </message>
    <message id="Searching for macOS metadata in %1…">
        <source></source>
        <translation>Buscando metadatos de macOS en %1…</translation>
    </message>
    <message id="No macOS metadata files found in %1.">
        <source></source>
        <translation>No se encontraron archivos de metadatos de macOS en %1.</translation>
    </message>
    <message id="Removing macOS metadata: %1 of %2…">
        <source></source>
        <translation>Eliminando metadatos de macOS: %1 de %2…</translation>
    </message>
    <message id="Removed %1 macOS metadata files.">
        <source></source>
        <translation type="vanished">Se eliminaron %1 archivos de metadatos de macOS.</translation>
    </message>
    <message id="This destination does not have enough reported free space.">
        <source></source>
        <translation>Este destino no indica suficiente espacio libre.</translation>
    </message>
    <message id="Kestrune sends the packages to DBI; DBI performs the installation on the console. Compressed NSZ/XCZ packages may require more working space than their file size.">
        <source></source>
        <translation>Kestrune envía los paquetes a DBI; DBI realiza la instalación en la consola. Los paquetes comprimidos NSZ/XCZ pueden necesitar más espacio de trabajo que su tamaño.</translation>
    </message>
    <message id="%1 — %2 free">
        <source></source>
        <translation>%1 — %2 libres</translation>
    </message>
    <message id="Send Packages to DBI">
        <source></source>
        <translation>Enviar paquetes a DBI</translation>
    </message>
    <message id="Choose the destination before Kestrune starts the transfer.">
        <source></source>
        <translation>Elija el destino antes de que Kestrune inicie la transferencia.</translation>
    </message>
    <message id="Packages">
        <source></source>
        <translation>Paquetes</translation>
    </message>
    <message id="Total">
        <source></source>
        <translation>Total</translation>
    </message>
    <message id="DBI destination">
        <source></source>
        <translation>Destino de DBI</translation>
    </message>
    <message id="Send to DBI">
        <source></source>
        <translation>Enviar a DBI</translation>
    </message>
    <message id="Files to remove">
        <source></source>
        <translation>Archivos que se eliminarán</translation>
    </message>
    <message id="Inspect save backup">
        <source></source>
        <translation>Inspeccionar copia de partidas</translation>
    </message>
    <message id="Check the recorded local files without changing them.">
        <source></source>
        <translation>Comprueba los archivos locales registrados sin modificarlos.</translation>
    </message>
    <message id="Choose folder…">
        <source></source>
        <translation>Elegir carpeta…</translation>
    </message>
    <message id="Choose a backup folder to inspect its manifest and exact file inventory.">
        <source></source>
        <translation>Elige una carpeta de copia para inspeccionar su manifiesto y el inventario exacto de archivos.</translation>
    </message>
    <message id="Reading destination preview…">
        <source></source>
        <translation>Leyendo la vista previa del destino…</translation>
    </message>
    <message id="Inspect">
        <source></source>
        <translation>Inspeccionar</translation>
    </message>
    <message id="Backup inspection failed">
        <source></source>
        <translation>No se pudo inspeccionar la copia</translation>
    </message>
    <message id="Update service is not configured for this build.">
        <source></source>
        <translation>El servicio de actualizaciones no está configurado para esta compilación.</translation>
    </message>
    <message id="The update service returned an invalid response.">
        <source></source>
        <translation>El servicio de actualizaciones devolvió una respuesta no válida.</translation>
    </message>
    <message id="The update manifest is unexpectedly large.">
        <source></source>
        <translation>El manifiesto de actualización es inesperadamente grande.</translation>
    </message>
    <message id="The update manifest is invalid.">
        <source></source>
        <translation>El manifiesto de actualización no es válido.</translation>
    </message>
    <message id="The update link is not from the configured release host.">
        <source></source>
        <translation>El enlace de actualización no procede del servidor de versiones configurado.</translation>
    </message>
    <message id="This build's version cannot be compared with the release feed.">
        <source></source>
        <translation>La versión de esta compilación no se puede comparar con el canal de versiones.</translation>
    </message>
    <message id="Download size: %1. The file opens in your browser.">
        <source></source>
        <translation>Tamaño de la descarga: %1. El archivo se abre en tu navegador.</translation>
    </message>
    <message id="Version %1 is available">
        <source></source>
        <translation>La versión %1 está disponible</translation>
    </message>
    <message id="Update channel: Stable">
        <source></source>
        <translation>Canal de actualizaciones: estable</translation>
    </message>
    <message id="Update channel: Beta">
        <source></source>
        <translation>Canal de actualizaciones: beta</translation>
    </message>
    <message id="Update service not configured">
        <source></source>
        <translation>Servicio de actualizaciones no configurado</translation>
    </message>
    <message id="A production release host must be configured before public distribution.">
        <source></source>
        <translation>Hay que configurar un servidor de versiones de producción antes de la distribución pública.</translation>
    </message>
    <message id="You’re up to date">
        <source></source>
        <translation>Tienes la última versión</translation>
    </message>
    <message id="The configured release feed lists version %1 as the latest available version.">
        <source></source>
        <translation>El canal de versiones configurado indica la versión %1 como la última disponible.</translation>
    </message>
    <message id="This build is newer than the published release">
        <source></source>
        <translation>Esta compilación es más reciente que la versión publicada</translation>
    </message>
    <message id="The update feed currently lists %1 (%2); this installed build is newer.">
        <source></source>
        <translation>El canal de actualizaciones indica ahora %1 (%2); esta compilación instalada es más reciente.</translation>
    </message>
    <message id="Could not check for updates">
        <source></source>
        <translation>No se pudo buscar actualizaciones</translation>
    </message>
    <message id="Check for Updates…">
        <source></source>
        <translation>Buscar actualizaciones…</translation>
    </message>
    <message id="Connect Switch in DBI and keep the SD Card storage available.">
        <source></source>
        <translation>Conecta la Switch en DBI y mantén disponible el almacenamiento de la tarjeta SD.</translation>
    </message>
    <message id="The recorded Switch storage is unavailable or ambiguous. Reconnect the same SD Card before recovering this translation.">
        <source></source>
        <translation>El almacenamiento de la Switch registrado no está disponible o es ambiguo. Vuelve a conectar la misma tarjeta SD antes de recuperar esta traducción.</translation>
    </message>
    <message id="Reading operation status">
        <source></source>
        <translation>Leyendo el estado de la operación</translation>
    </message>
    <message id="Managed translation operation completed.">
        <source></source>
        <translation>Operación de traducción gestionada completada.</translation>
    </message>
    <message id="SWITCH HUB">
        <source></source>
        <translation>CENTRO SWITCH</translation>
    </message>
    <message id="Translations">
        <source></source>
        <translation>Traducciones</translation>
    </message>
    <message id="Switch Wiki">
        <source></source>
        <translation>Wiki de Switch</translation>
    </message>
    <message id="Game Library">
        <source></source>
        <translation>Biblioteca de juegos</translation>
    </message>
    <message id="Installed games reported by DBI MTP">
        <source></source>
        <translation>Juegos instalados según DBI MTP</translation>
    </message>
    <message id="Search installed games">
        <source></source>
        <translation>Buscar juegos instalados</translation>
    </message>
    <message id="Clear search">
        <source></source>
        <translation>Borrar búsqueda</translation>
    </message>
    <message id="%1 games">
        <source></source>
        <translation type="vanished">%1 juegos</translation>
    </message>
    <message id="Sort games">
        <source></source>
        <translation>Ordenar juegos</translation>
    </message>
    <message id="Title">
        <source></source>
        <translation>Título</translation>
    </message>
    <message id="Recently changed">
        <source></source>
        <translation>Cambiados recientemente</translation>
    </message>
    <message id="Reading installed games…">
        <source></source>
        <translation>Leyendo juegos instalados…</translation>
    </message>
    <message id="No installed games found">
        <source></source>
        <translation>No se encontraron juegos instalados</translation>
    </message>
    <message id="Run Kestrune Sync from Homebrew Menu, then restart DBI MTP. Kestrune will show installed games, play time, launch count, and cover art.">
        <source></source>
        <translation>Ejecuta Kestrune Sync desde Homebrew Menu y luego reinicia DBI MTP. Kestrune mostrará los juegos instalados, el tiempo de juego, el número de inicios y las portadas.</translation>
    </message>
    <message id="DBI did not return any game folders. Refresh the library or restart the MTP responder.">
        <source></source>
        <translation>DBI no devolvió ninguna carpeta de juegos. Actualiza la biblioteca o reinicia el servicio MTP.</translation>
    </message>
    <message id="No matching games">
        <source></source>
        <translation>No hay juegos que coincidan</translation>
    </message>
    <message id="Try another title or clear the search field.">
        <source></source>
        <translation>Prueba con otro título o borra el campo de búsqueda.</translation>
    </message>
    <message id="CONNECTED LIBRARY">
        <source></source>
        <translation>BIBLIOTECA CONECTADA</translation>
    </message>
    <message id="Games reported by DBI">
        <source></source>
        <translation>Juegos informados por DBI</translation>
    </message>
    <message id="Browse game folders returned by DBI MTP. Optional Kestrune Sync metadata adds play time, launch count, and cover art.">
        <source></source>
        <translation>Explora las carpetas de juegos que devuelve DBI MTP. Los metadatos opcionales de Kestrune Sync añaden el tiempo de juego, el número de inicios y las portadas.</translation>
    </message>
    <message id="Installed games">
        <source></source>
        <translation>Juegos instalados</translation>
    </message>
    <message id="Combined exports">
        <source></source>
        <translation>Exportaciones en total</translation>
    </message>
    <message id="Play time">
        <source></source>
        <translation>Tiempo de juego</translation>
    </message>
    <message id="Installed">
        <source></source>
        <translation>Instalado</translation>
    </message>
    <message id="%1 launches">
        <source></source>
        <translation type="vanished">%1 inicios</translation>
    </message>
    <message id="Open game details">
        <source></source>
        <translation>Abrir los detalles del juego</translation>
    </message>
    <message id="Games">
        <source></source>
        <translation>Juegos</translation>
    </message>
    <message id="General">
        <source></source>
        <translation>General</translation>
    </message>
    <message id="Appearance">
        <source></source>
        <translation>Apariencia</translation>
    </message>
    <message id="Agent Access">
        <source></source>
        <translation>Acceso de agentes</translation>
    </message>
    <message id="Feedback">
        <source></source>
        <translation>Comentarios</translation>
    </message>
    <message id="About">
        <source></source>
        <translation>Acerca de</translation>
    </message>
    <message id="Set the language and device discovery behavior.">
        <source></source>
        <translation>Configura el idioma y el comportamiento al detectar dispositivos.</translation>
    </message>
    <message id="Preferences">
        <source></source>
        <translation>Preferencias</translation>
    </message>
    <message id="These settings apply immediately.">
        <source></source>
        <translation>Estos ajustes se aplican de inmediato.</translation>
    </message>
    <message id="Language">
        <source></source>
        <translation>Idioma</translation>
    </message>
    <message id="Choose the app language or follow the system setting.">
        <source></source>
        <translation>Elige el idioma de la aplicación o sigue el del sistema.</translation>
    </message>
    <message id="Automatic connection">
        <source></source>
        <translation>Conexión automática</translation>
    </message>
    <message id="Connect when a compatible MTP device is discovered.">
        <source></source>
        <translation>Conectar al detectar un dispositivo MTP compatible.</translation>
    </message>
    <message id="Connect to discovered devices automatically">
        <source></source>
        <translation>Conectar automáticamente a los dispositivos detectados</translation>
    </message>
    <message id="Search index">
        <source></source>
        <translation>Índice de búsqueda</translation>
    </message>
    <message id="Delete the saved index. Kestrune will rebuild it during the next search.">
        <source></source>
        <translation>Elimina el índice guardado. Kestrune lo reconstruirá en la próxima búsqueda.</translation>
    </message>
    <message id="Rebuild Search Index">
        <source></source>
        <translation>Reconstruir índice de búsqueda</translation>
    </message>
    <message id="The search index will be rebuilt during the next search.">
        <source></source>
        <translation>El índice de búsqueda se reconstruirá en la próxima búsqueda.</translation>
    </message>
    <message id="Choose how Kestrune looks on this computer.">
        <source></source>
        <translation>Elige cómo se ve Kestrune en este ordenador.</translation>
    </message>
    <message id="Theme">
        <source></source>
        <translation>Tema</translation>
    </message>
    <message id="Use the system appearance or keep one theme.">
        <source></source>
        <translation>Usa la apariencia del sistema o mantén un tema fijo.</translation>
    </message>
    <message id="Interface theme">
        <source></source>
        <translation>Tema de la interfaz</translation>
    </message>
    <message id="The system option follows your desktop's light or dark setting.">
        <source></source>
        <translation>La opción del sistema sigue el ajuste claro u oscuro de tu escritorio.</translation>
    </message>
    <message id="Text size">
        <source></source>
        <translation>Tamaño del texto</translation>
    </message>
    <message id="Make text and controls more comfortable to read.">
        <source></source>
        <translation>Haz que el texto y los controles sean más cómodos de leer.</translation>
    </message>
    <message id="Launches">
        <source></source>
        <translation>Inicios</translation>
    </message>
    <message id="Last played">
        <source></source>
        <translation>Última partida</translation>
    </message>
    <message id="INSTALLED">
        <source></source>
        <translation>INSTALADO</translation>
    </message>
    <message id="Statistics and artwork were read from the Kestrune Sync snapshot on this device.">
        <source></source>
        <translation>Las estadísticas y la portada se leyeron de la instantánea de Kestrune Sync en este dispositivo.</translation>
    </message>
    <message id="Run Kestrune Sync from Homebrew Menu, then restart DBI MTP to add verified play time, launch count, and cover art.">
        <source></source>
        <translation>Ejecuta Kestrune Sync desde Homebrew Menu y reinicia DBI MTP para añadir el tiempo de juego verificado, el número de inicios y la portada.</translation>
    </message>
    <message id="Game actions">
        <source></source>
        <translation>Acciones del juego</translation>
    </message>
    <message id="Manage translation package">
        <source></source>
        <translation>Gestionar paquete de traducción</translation>
    </message>
    <message id="Open translation packages for the confirmed title ID %1">
        <source></source>
        <translation>Abrir los paquetes de traducción del ID de título confirmado %1</translation>
    </message>
    <message id="A verified title ID is unavailable, so title-specific actions are hidden.">
        <source></source>
        <translation>No hay un ID de título verificado, así que las acciones propias del título están ocultas.</translation>
    </message>
    <message id="Back up all saves…">
        <source></source>
        <translation>Copiar todas las partidas guardadas…</translation>
    </message>
    <message id="Inspect a save backup…">
        <source></source>
        <translation>Inspeccionar una copia de partidas…</translation>
    </message>
    <message id="Import new captures…">
        <source></source>
        <translation>Importar capturas nuevas…</translation>
    </message>
    <message id="Save backup and capture actions are global for the connected device.">
        <source></source>
        <translation>Las copias de partidas y la importación de capturas afectan a todo el dispositivo conectado.</translation>
    </message>
    <message id="Open package contents">
        <source></source>
        <translation>Abrir el contenido del paquete</translation>
    </message>
    <message id="Our translations">
        <source></source>
        <translation>Nuestras traducciones</translation>
    </message>
    <message id="Choose a verified LayeredFS package on this computer and Kestrune will merge it into the connected Switch SD card.">
        <source></source>
        <translation>Elige un paquete LayeredFS verificado en este equipo y Kestrune lo combinará con la tarjeta SD de la Switch conectada.</translation>
    </message>
    <message id="Original translation credits are preserved in each package.">
        <source></source>
        <translation>Los créditos de la traducción original se conservan en cada paquete.</translation>
    </message>
    <message id="SD card ready">
        <source></source>
        <translation>Tarjeta SD lista</translation>
    </message>
    <message id="Connect the Switch, open DBI → Run MTP responder, and keep the SD Card storage available.">
        <source></source>
        <translation>Conecta la Switch, abre DBI → Run MTP responder y mantén disponible el almacenamiento SD Card.</translation>
    </message>
    <message id="Verified on hardware">
        <source></source>
        <translation>Verificado en hardware</translation>
    </message>
    <message id="Test build">
        <source></source>
        <translation>Versión de prueba</translation>
    </message>
    <message id="Title ID %1">
        <source></source>
        <translation>Title ID %1</translation>
    </message>
    <message id="Switch adaptation">
        <source></source>
        <translation>Adaptación para Switch</translation>
    </message>
    <message id="Choose package and install">
        <source></source>
        <translation>Elegir paquete e instalar</translation>
    </message>
    <message id="Choose translation folder">
        <source></source>
        <translation>Elegir carpeta de traducción</translation>
    </message>
    <message id="Translation package preview">
        <source></source>
        <translation>Vista previa del paquete de traducción</translation>
    </message>
    <message id="Device: %1">
        <source></source>
        <translation>Dispositivo: %1</translation>
    </message>
    <message id="Package %1 · %2 files · %3">
        <source></source>
        <translation type="vanished">Paquete %1 · %2 archivos · %3</translation>
    </message>
    <message id="Actions: %1. Backups: %2.">
        <source></source>
        <translation>Acciones: %1. Copias de seguridad: %2.</translation>
    </message>
    <message id="%1 %2">
        <source></source>
        <translation>%1 %2</translation>
    </message>
    <message id="Choose Image">
        <source></source>
        <translation>Elegir imagen</translation>
    </message>
    <message id="Choose">
        <source></source>
        <translation>Elegir</translation>
    </message>
    <message id="Images">
        <source></source>
        <translation>Imágenes</translation>
    </message>
    <message id="Tell us what broke, ask a question, or suggest an improvement.">
        <source></source>
        <translation>Cuéntanos qué falló, haz una pregunta o sugiere una mejora.</translation>
    </message>
    <message id="Telegram">
        <source></source>
        <translation>Telegram</translation>
    </message>
    <message id="We only use it to reply to this message.">
        <source></source>
        <translation>Solo lo usamos para responder a este mensaje.</translation>
    </message>
    <message id="Message">
        <source></source>
        <translation>Mensaje</translation>
    </message>
    <message id="What happened, what does not work, or what would you like to see?">
        <source></source>
        <translation>¿Qué pasó, qué no funciona o qué te gustaría ver?</translation>
    </message>
    <message id="Remove Screenshot">
        <source></source>
        <translation>Quitar captura de pantalla</translation>
    </message>
    <message id="Screenshot (optional, up to 5 MB)">
        <source></source>
        <translation>Captura de pantalla (opcional, hasta 5 MB)</translation>
    </message>
    <message id="I agree to send my Telegram username, message, and optional screenshot for a reply to this request.">
        <source></source>
        <translation>Acepto enviar mi usuario de Telegram, el mensaje y la captura opcional para recibir una respuesta a esta solicitud.</translation>
    </message>
    <message id="%1 / 4000">
        <source></source>
        <translation>%1 / 4000</translation>
    </message>
    <message id="No image selected">
        <source></source>
        <translation>Ninguna imagen seleccionada</translation>
    </message>
    <message id="Version and application information.">
        <source></source>
        <translation>Versión e información de la aplicación.</translation>
    </message>
    <message id="Native MTP file transfer for Linux.">
        <source></source>
        <translation>Transferencia de archivos MTP nativa para Linux.</translation>
    </message>
    <message id="Built for direct, predictable transfers over USB.">
        <source></source>
        <translation>Diseñado para transferencias directas y predecibles por USB.</translation>
    </message>
    <message id="Linux, Qt 6.4 or newer">
        <source></source>
        <translation>Linux, Qt 6.4 o posterior</translation>
    </message>
    <message id="What’s new in this build">
        <source></source>
        <translation>Novedades de esta compilación</translation>
    </message>
    <message id="Check for Updates">
        <source></source>
        <translation>Buscar actualizaciones</translation>
    </message>
    <message id="Last checked %1">
        <source></source>
        <translation>Última comprobación: %1</translation>
    </message>
    <message id="Device status">
        <source></source>
        <translation>Estado del dispositivo</translation>
    </message>
    <message id="List files">
        <source></source>
        <translation>Listar archivos</translation>
    </message>
    <message id="Search device files">
        <source></source>
        <translation>Buscar archivos del dispositivo</translation>
    </message>
    <message id="Read favorites">
        <source></source>
        <translation>Leer favoritos</translation>
    </message>
    <message id="Open device folders">
        <source></source>
        <translation>Abrir carpetas del dispositivo</translation>
    </message>
    <message id="List transfer operations">
        <source></source>
        <translation>Listar operaciones de transferencia</translation>
    </message>
    <message id="Plan transfers">
        <source></source>
        <translation>Planificar transferencias</translation>
    </message>
    <message id="Commit transfers">
        <source></source>
        <translation>Confirmar transferencias</translation>
    </message>
    <message id="Read operation status">
        <source></source>
        <translation>Leer el estado de la operación</translation>
    </message>
    <message id="Cancel operations">
        <source></source>
        <translation>Cancelar operaciones</translation>
    </message>
    <message id="Queue transfers">
        <source></source>
        <translation>Poner transferencias en cola</translation>
    </message>
    <message id="Remove">
        <source></source>
        <translation>Quitar</translation>
    </message>
    <message id="Control local automation access to Kestrune transfers.">
        <source></source>
        <translation>Controla el acceso de la automatización local a las transferencias de Kestrune.</translation>
    </message>
    <message id="Local automation">
        <source></source>
        <translation>Automatización local</translation>
    </message>
    <message id="The bridge is disabled by default. Access is limited to the roots and actions selected here.">
        <source></source>
        <translation>El puente está desactivado de forma predeterminada. El acceso se limita a las raíces y acciones seleccionadas aquí.</translation>
    </message>
    <message id="Enable local automation bridge">
        <source></source>
        <translation>Activar el puente de automatización local</translation>
    </message>
    <message id="Enable bridge">
        <source></source>
        <translation>Activar puente</translation>
    </message>
    <message id="Allow local processes running under this user account to request approved operations.">
        <source></source>
        <translation>Permite que los procesos locales de esta cuenta de usuario soliciten operaciones aprobadas.</translation>
    </message>
    <message id="Unattended access applies only to the allowed source and destination folders. Plans and integrity checks are always required.">
        <source></source>
        <translation>El acceso desatendido solo se aplica a las carpetas de origen y destino permitidas. Los planes y las comprobaciones de integridad son siempre obligatorios.</translation>
    </message>
    <message id="Add Folder">
        <source></source>
        <translation>Añadir carpeta</translation>
    </message>
    <message id="Source folders">
        <source></source>
        <translation>Carpetas de origen</translation>
    </message>
    <message id="Only files inside these folders can be planned for transfer.">
        <source></source>
        <translation>Solo se pueden planificar transferencias de archivos dentro de estas carpetas.</translation>
    </message>
    <message id="SD destination roots">
        <source></source>
        <translation>Raíces de destino en la SD</translation>
    </message>
    <message id="Only these absolute device paths can receive a transfer.">
        <source></source>
        <translation>Solo estas rutas absolutas del dispositivo pueden recibir una transferencia.</translation>
    </message>
    <message id="Add">
        <source></source>
        <translation>Añadir</translation>
    </message>
    <message id="Replace">
        <source></source>
        <translation>Reemplazar</translation>
    </message>
    <message id="Unchanged">
        <source></source>
        <translation>Sin cambios</translation>
    </message>
    <message id="Conflict">
        <source></source>
        <translation>Conflicto</translation>
    </message>
    <message id="Files owned by another package are present. Installation is blocked.">
        <source></source>
        <translation>Hay archivos que pertenecen a otro paquete. La instalación está bloqueada.</translation>
    </message>
    <message id="Planned changes">
        <source></source>
        <translation>Cambios previstos</translation>
    </message>
    <message id="Approve and install">
        <source></source>
        <translation>Aprobar e instalar</translation>
    </message>
    <message id="Choose a package from the Translations screen to preview it.">
        <source></source>
        <translation type="vanished">Elige un paquete en la pantalla Traducciones para previsualizarlo.</translation>
    </message>
    <message id="Installed translations">
        <source></source>
        <translation>Traducciones instaladas</translation>
    </message>
    <message id="Choose package…">
        <source></source>
        <translation>Elegir paquete…</translation>
    </message>
    <message id="Preview">
        <source></source>
        <translation>Vista previa</translation>
    </message>
    <message id="Package could not be inspected">
        <source></source>
        <translation>No se pudo inspeccionar el paquete</translation>
    </message>
    <message id="OK">
        <source></source>
        <translation>Aceptar</translation>
    </message>
    <message id="Screenshots coming soon">
        <source></source>
        <translation>Capturas de pantalla próximamente</translation>
    </message>
    <message id="Translation screenshots">
        <source></source>
        <translation>Capturas de pantalla de la traducción</translation>
    </message>
    <message id="Practical Switch guides in one place.">
        <source></source>
        <translation>Guías prácticas de Switch en un solo lugar.</translation>
    </message>
    <message id="Our short routes use material from UltraNX Wiki. Open the full source when a guide involves NAND, emuMMC, firmware, or overclocking.">
        <source></source>
        <translation>Nuestras rutas breves usan material de UltraNX Wiki. Abre la fuente completa cuando una guía implique NAND, emuMMC, firmware u overclocking.</translation>
    </message>
    <message id="Open guide">
        <source></source>
        <translation>Abrir guía</translation>
    </message>
    <message id="UltraNX installation and updates">
        <source></source>
        <translation>Instalación y actualizaciones de UltraNX</translation>
    </message>
    <message id="Clean installation, update methods, and what to preserve on the SD card.">
        <source></source>
        <translation>Instalación limpia, métodos de actualización y qué conservar en la tarjeta SD.</translation>
    </message>
    <message id="Backups and emuMMC">
        <source></source>
        <translation>Copias de seguridad y emuMMC</translation>
    </message>
    <message id="SysNAND, keys, emuMMC, and save backup routes before risky changes.">
        <source></source>
        <translation>SysNAND, claves, emuMMC y rutas de copia de partidas guardadas antes de cambios arriesgados.</translation>
    </message>
    <message id="Move to a new SD card">
        <source></source>
        <translation>Pasar a una nueva tarjeta SD</translation>
    </message>
    <message id="Choose the route for file-based emuMMC, partition emuMMC, or no emuMMC.">
        <source></source>
        <translation>Elige la ruta para emuMMC en archivos, emuMMC en partición o sin emuMMC.</translation>
    </message>
    <message id="Update HOS">
        <source></source>
        <translation>Actualizar HOS</translation>
    </message>
    <message id="Compatibility checks and the recommended firmware update sequence.">
        <source></source>
        <translation>Comprobaciones de compatibilidad y la secuencia recomendada de actualización del firmware.</translation>
    </message>
    <message id="Fix Switch Wi-Fi">
        <source></source>
        <translation>Arreglar el Wi-Fi de la Switch</translation>
    </message>
    <message id="Router channels, WPA modes, and the advanced region-change route.">
        <source></source>
        <translation>Canales del router, modos WPA y la ruta avanzada de cambio de región.</translation>
    </message>
    <message id="Performance, FPS, and mods">
        <source></source>
        <translation>Rendimiento, FPS y mods</translation>
    </message>
    <message id="Ultra OC profiles, FPSLocker, dock mode, modifications, and safe limits.">
        <source></source>
        <translation>Perfiles de Ultra OC, FPSLocker, modo dock, modificaciones y límites seguros.</translation>
    </message>
    <message id="Copy">
        <source></source>
        <translation>Copiar</translation>
    </message>
    <message id="Show in File Manager">
        <source></source>
        <translation>Mostrar en el gestor de archivos</translation>
    </message>
    <message id="Email…">
        <source></source>
        <translation>Enviar por correo…</translation>
    </message>
    <message id="Share…">
        <source></source>
        <translation>Compartir…</translation>
    </message>
    <message id="Save…">
        <source></source>
        <translation>Guardar…</translation>
    </message>
    <message id="Saving…">
        <source></source>
        <translation>Guardando…</translation>
    </message>
    <message id="Saved">
        <source></source>
        <translation>Guardado</translation>
    </message>
    <message id="Could Not Save File">
        <source></source>
        <translation>No se pudo guardar el archivo</translation>
    </message>
    <message id="Unknown error">
        <source></source>
        <translation>Error desconocido</translation>
    </message>
    <message id="Dimensions">
        <source></source>
        <translation>Dimensiones</translation>
    </message>
    <message id="Open with Default Application">
        <source></source>
        <translation>Abrir con la aplicación predeterminada</translation>
    </message>
    <message id="Preparing">
        <source></source>
        <translation>Preparando</translation>
    </message>
    <message id="Enabled">
        <source></source>
        <translation>Activada</translation>
    </message>
    <message id="Disabled">
        <source></source>
        <translation>Desactivada</translation>
    </message>
    <message id="Partial">
        <source></source>
        <translation>Parcial</translation>
    </message>
    <message id="Unknown version">
        <source></source>
        <translation>Versión desconocida</translation>
    </message>
    <message id="Disable">
        <source></source>
        <translation>Desactivar</translation>
    </message>
    <message id="Rollback">
        <source></source>
        <translation>Revertir</translation>
    </message>
    <message id="Allowed actions">
        <source></source>
        <translation>Acciones permitidas</translation>
    </message>
    <message id="Autonomous transfers">
        <source></source>
        <translation>Transferencias autónomas</translation>
    </message>
    <message id="Transfer without asking each time">
        <source></source>
        <translation>Transferir sin preguntar cada vez</translation>
    </message>
    <message id="Allow agents to send new files and folders using reviewed plans, without an approval dialog.">
        <source></source>
        <translation>Permite que los agentes envíen archivos y carpetas nuevos con planes revisados, sin un diálogo de aprobación.</translation>
    </message>
    <message id="Replace existing files without asking">
        <source></source>
        <translation>Reemplazar archivos existentes sin preguntar</translation>
    </message>
    <message id="Allow agents to replace matching files inside the allowed folders. Other files are preserved.">
        <source></source>
        <translation>Permite que los agentes reemplacen archivos coincidentes dentro de las carpetas permitidas. Los demás archivos se conservan.</translation>
    </message>
    <message id="Both permissions are off by default. System NAND writes still require confirmation.">
        <source></source>
        <translation>Ambos permisos están desactivados de forma predeterminada. Las escrituras en la NAND del sistema siguen requiriendo confirmación.</translation>
    </message>
    <message id="CLI command">
        <source></source>
        <translation>Comando CLI</translation>
    </message>
    <message id="Choose an allowed source folder">
        <source></source>
        <translation>Elige una carpeta de origen permitida</translation>
    </message>
    <message id="Allow">
        <source></source>
        <translation>Permitir</translation>
    </message>
    <message id="No source folders allowed.">
        <source></source>
        <translation>No hay carpetas de origen permitidas.</translation>
    </message>
    <message id="No SD destination roots allowed.">
        <source></source>
        <translation>No hay raíces de destino en la SD permitidas.</translation>
    </message>
    <message id="Copy command">
        <source></source>
        <translation>Copiar comando</translation>
    </message>
    <message id="Bug">
        <source></source>
        <translation>Error</translation>
    </message>
    <message id="Idea">
        <source></source>
        <translation>Idea</translation>
    </message>
    <message id="Question">
        <source></source>
        <translation>Pregunta</translation>
    </message>
    <message id="Other">
        <source></source>
        <translation>Otro</translation>
    </message>
    <message id="Kestrune feedback: %1">
        <source></source>
        <translation>Comentarios sobre Kestrune: %1</translation>
    </message>
    <message id="Could not read the selected image.">
        <source></source>
        <translation>No se pudo leer la imagen seleccionada.</translation>
    </message>
    <message id="The image is larger than 5 MB.">
        <source></source>
        <translation>La imagen ocupa más de 5 MB.</translation>
    </message>
    <message id="The selected file is not an image.">
        <source></source>
        <translation>El archivo seleccionado no es una imagen.</translation>
    </message>
    <message id="Could not prepare the screenshot attachment.">
        <source></source>
        <translation>No se pudo preparar la captura de pantalla adjunta.</translation>
    </message>
    <message id="Email prepared. Review it and press Send in your email app.">
        <source></source>
        <translation>Correo preparado. Revísalo y pulsa Enviar en tu aplicación de correo.</translation>
    </message>
    <message id="No email app is available. The feedback was copied to the clipboard.">
        <source></source>
        <translation>No hay ninguna aplicación de correo disponible. Los comentarios se copiaron al portapapeles.</translation>
    </message>
    <message id="Email prepared. The message was also copied; attach the selected screenshot manually.">
        <source></source>
        <translation>Correo preparado. El mensaje también se copió; adjunta la captura seleccionada manualmente.</translation>
    </message>
    <message id="Version %1 (%2)">
        <source></source>
        <translation>Versión %1 (%2)</translation>
    </message>
    <message id="Software Updates">
        <source></source>
        <translation>Actualizaciones de software</translation>
    </message>
    <message id="Kestrune checks for updates when it opens.">
        <source></source>
        <translation>Kestrune busca actualizaciones al abrirse.</translation>
    </message>
    <message id="Checking for updates…">
        <source></source>
        <translation>Buscando actualizaciones…</translation>
    </message>
    <message id="Contacting the configured release host…">
        <source></source>
        <translation>Contactando con el servidor de versiones configurado…</translation>
    </message>
    <message id="Install Update…">
        <source></source>
        <translation>Instalar actualización…</translation>
    </message>
    <message id="Enter an absolute path without . or .. components.">
        <source></source>
        <translation>Introduce una ruta absoluta sin componentes . ni ..</translation>
    </message>
    <message id="Prepare Email">
        <source></source>
        <translation>Preparar correo</translation>
    </message>
    <message id="Opens your email app with the feedback ready to send.">
        <source></source>
        <translation>Abre tu aplicación de correo con los comentarios listos para enviar.</translation>
    </message>
    <message id="The console cannot store %1. %2">
        <source></source>
        <translation>La consola no puede guardar %1. %2</translation>
    </message>
    <message id="The console removes spaces at the start and end of a name, so “%1” would not keep its name. Rename it, then try again.">
        <source></source>
        <translation>La consola quita los espacios al principio y al final de un nombre, así que «%1» no conservaría su nombre. Cámbialo de nombre y vuelve a intentarlo.</translation>
    </message>
    <message id="Kestrune put back the files an interrupted translation operation had left on the Switch, so the preview is out of date. Prepare a new preview, then try again.">
        <source></source>
        <translation>Kestrune restauró los archivos que una operación de traducción interrumpida había dejado en la Switch, así que la vista previa está desactualizada. Prepara una nueva vista previa y vuelve a intentarlo.</translation>
    </message>
    <message id="DBI">
        <source></source>
        <translation>DBI</translation>
    </message>
    <message id="Connect Switch in DBI">
        <source></source>
        <translation>Conecta la Switch en DBI</translation>
    </message>
    <message id="The update server did not answer in time.">
        <source></source>
        <translation>El servidor de actualizaciones no respondió a tiempo.</translation>
    </message>
    <message id="No private network address. Connect this computer to a local network.">
        <source></source>
        <translation>No hay dirección de red privada. Conecta este ordenador a una red local.</translation>
    </message>
    <message id="Enabled for this user account; source and device destination roots are enforced at execution.">
        <source></source>
        <translation>Activado para esta cuenta de usuario; las carpetas raíz de origen y de destino en el dispositivo se comprueban al ejecutar.</translation>
    </message>
    <message id="Disabled. Enable it in Settings › Agent Access before using local automation.">
        <source></source>
        <translation>Desactivado. Actívalo en Ajustes › Acceso de agentes antes de usar la automatización local.</translation>
    </message>
    <message id="Local automation bridge">
        <source></source>
        <translation>Puente de automatización local</translation>
    </message>
    <message id="FAVORITES">
        <source></source>
        <translation>FAVORITOS</translation>
    </message>
    <message id="STORAGES">
        <source></source>
        <translation>ALMACENAMIENTOS</translation>
    </message>
    <message id="Not sent: the upload stopped before this item.">
        <source></source>
        <translation>No enviado: la subida se detuvo antes de este elemento.</translation>
    </message>
    <message id="“%1” is already in “%2”. DBI does not take a package whose name is already there: remove that file on the console or rename the package, then send it again.">
        <source></source>
        <translation>«%1» ya está en «%2». DBI no acepta un paquete cuyo nombre ya existe allí: elimina ese archivo en la consola o cambia el nombre del paquete y vuelve a enviarlo.</translation>
    </message>
    <message id="Already in “%1”: %2. DBI does not take a package whose name is already there; remove that file on the console or rename the package first.">
        <source></source>
        <translation>Ya está en «%1»: %2. DBI no acepta un paquete cuyo nombre ya existe allí; primero elimina ese archivo en la consola o cambia el nombre del paquete.</translation>
    </message>
    <message id="Saved to this computer">
        <source></source>
        <translation>Guardado en este ordenador</translation>
    </message>
    <message id="Demo mode does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>El modo de demostración no atiende a agentes: el puente no está escuchando, así que ningún comando llega a Kestrune. Los agentes se atienden cuando Kestrune se ejecuta de forma normal o en staging.</translation>
    </message>
    <message id="The switch simulator does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>El simulador de Switch no atiende a agentes: el puente no está escuchando, así que ningún comando llega a Kestrune. Los agentes se atienden cuando Kestrune se ejecuta de forma normal o en staging.</translation>
    </message>
    <message id="This launch does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>Este inicio no atiende a agentes: el puente no está escuchando, así que ningún comando llega a Kestrune. Los agentes se atienden cuando Kestrune se ejecuta de forma normal o en staging.</translation>
    </message>
    <message id="Only the beginning of this file is shown.">
        <source></source>
        <translation>Solo se muestra el principio de este archivo.</translation>
    </message>
    <message id="Loading…">
        <source></source>
        <translation>Cargando…</translation>
    </message>
    <message id="%n files · %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n archivo · %1</numerusform>
            <numerusform>%n archivos · %1</numerusform>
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
            <numerusform>Se importó %Ln captura nueva</numerusform>
            <numerusform>Se importaron %Ln capturas nuevas</numerusform>
        </translation>
    </message>
    <message id="Import %Ln Files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Importar %Ln archivo</numerusform>
            <numerusform>Importar %Ln archivos</numerusform>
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
            <numerusform>%Ln elemento</numerusform>
            <numerusform>%Ln elementos</numerusform>
        </translation>
    </message>
    <message id="%Ln selected · %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln seleccionado · %1</numerusform>
            <numerusform>%Ln seleccionados · %1</numerusform>
        </translation>
    </message>
    <message id="%n games" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n juego</numerusform>
            <numerusform>%n juegos</numerusform>
        </translation>
    </message>
    <message id="%n launches" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n inicio</numerusform>
            <numerusform>%n inicios</numerusform>
        </translation>
    </message>
    <message id="Kestrune checks for updates when you choose Check for Updates.">
        <source></source>
        <translation>Kestrune busca actualizaciones cuando eliges «Buscar actualizaciones».</translation>
    </message>
    <message id="Delete %Ln items?" numerus="yes">
        <source></source>
        <translation>
            <numerusform>¿Eliminar %Ln elemento?</numerusform>
            <numerusform>¿Eliminar %Ln elementos?</numerusform>
        </translation>
    </message>
    <message id="%Ln completed, %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln completada, %1</numerusform>
            <numerusform>%Ln completadas, %1</numerusform>
        </translation>
    </message>
    <message id="%Ln need attention" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln requiere atención</numerusform>
            <numerusform>%Ln requieren atención</numerusform>
        </translation>
    </message>
    <message id="Package %1 · %n files · %2" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Paquete %1 · %n archivo · %2</numerusform>
            <numerusform>Paquete %1 · %n archivos · %2</numerusform>
        </translation>
    </message>
    <message id="The update server could not be found. Check the network connection, then try again.">
        <source></source>
        <translation>No se encontró el servidor de actualizaciones. Comprueba la conexión de red e inténtalo de nuevo.</translation>
    </message>
    <message id="Kestrune could not reach the update server. Check the network connection, then try again.">
        <source></source>
        <translation>Kestrune no pudo conectar con el servidor de actualizaciones. Comprueba la conexión de red e inténtalo de nuevo.</translation>
    </message>
    <message id="The update server’s identity could not be verified, so Kestrune did not trust its answer.">
        <source></source>
        <translation>No se pudo verificar la identidad del servidor de actualizaciones, así que Kestrune no confió en su respuesta.</translation>
    </message>
    <message id="The proxy did not pass the request on to the update server. Check the proxy settings, then try again.">
        <source></source>
        <translation>El proxy no transmitió la solicitud al servidor de actualizaciones. Comprueba la configuración del proxy e inténtalo de nuevo.</translation>
    </message>
    <message id="The update server sent the request on to an address Kestrune does not follow.">
        <source></source>
        <translation>El servidor de actualizaciones redirigió la solicitud a una dirección que Kestrune no sigue.</translation>
    </message>
    <message id="Kestrune could not get an answer from the update server.">
        <source></source>
        <translation>Kestrune no obtuvo respuesta del servidor de actualizaciones.</translation>
    </message>
    <message id="Another program is using the portal’s network port. Quit it or try again later.">
        <source></source>
        <translation>Otro programa está usando el puerto de red del portal. Ciérralo o inténtalo más tarde.</translation>
    </message>
    <message id="The system did not allow Kestrune to accept connections from the network.">
        <source></source>
        <translation>El sistema no permitió que Kestrune aceptara conexiones de la red.</translation>
    </message>
    <message id="Kestrune could not accept connections from the network on this computer.">
        <source></source>
        <translation>Kestrune no pudo aceptar conexiones de la red en este equipo.</translation>
    </message>
    <message id="This computer cannot save a file under that name.">
        <source></source>
        <translation>Este equipo no puede guardar un archivo con ese nombre.</translation>
    </message>
    <message id="The file is too large to send.">
        <source></source>
        <translation>El archivo es demasiado grande para enviarlo.</translation>
    </message>
    <message id="This computer does not have enough free space for the file.">
        <source></source>
        <translation>Este equipo no tiene suficiente espacio libre para el archivo.</translation>
    </message>
    <message id="This computer could not save the file.">
        <source></source>
        <translation>Este equipo no pudo guardar el archivo.</translation>
    </message>
    <message id="The connection to this computer was lost.">
        <source></source>
        <translation>Se perdió la conexión con este equipo.</translation>
    </message>
    <message id="%Ln files transferred" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln archivo transferido</numerusform>
            <numerusform>%Ln archivos transferidos</numerusform>
        </translation>
    </message>
    <message id="%1 profile · %Ln storages" numerus="yes">
        <source></source>
        <translation>
            <numerusform>perfil %1 · %Ln almacenamiento</numerusform>
            <numerusform>perfil %1 · %Ln almacenamientos</numerusform>
        </translation>
    </message>
    <message id="From earlier transfers">
        <source></source>
        <translation>De transferencias anteriores</translation>
    </message>
    <message id="%Ln percent" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln por ciento</numerusform>
            <numerusform>%Ln por ciento</numerusform>
        </translation>
    </message>
    <message id="Remove %Ln macOS metadata files?" numerus="yes">
        <source></source>
        <translation>
            <numerusform>¿Eliminar %Ln archivo de metadatos de macOS?</numerusform>
            <numerusform>¿Eliminar %Ln archivos de metadatos de macOS?</numerusform>
        </translation>
    </message>
    <message id="Remove %Ln files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Eliminar %Ln archivo</numerusform>
            <numerusform>Eliminar %Ln archivos</numerusform>
        </translation>
    </message>
    <message id="Removed %Ln macOS metadata files." numerus="yes">
        <source></source>
        <translation>
            <numerusform>Se eliminó %Ln archivo de metadatos de macOS.</numerusform>
            <numerusform>Se eliminaron %Ln archivos de metadatos de macOS.</numerusform>
        </translation>
    </message>
    <message id="%Ln files have the same name and byte size as “%1”." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln archivo tiene el mismo nombre y tamaño en bytes que «%1».</numerusform>
            <numerusform>%Ln archivos tienen el mismo nombre y tamaño en bytes que «%1».</numerusform>
        </translation>
    </message>
    <message id="%1 contains %Ln candidates of the same type." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%1 contiene %Ln candidato del mismo tipo.</numerusform>
            <numerusform>%1 contiene %Ln candidatos del mismo tipo.</numerusform>
        </translation>
    </message>
    <message id="Kestrune classified %Ln package(s) in %1 as unknown." numerus="yes">
        <source></source>
        <translation>
            <numerusform>Kestrune clasificó %Ln paquete de %1 como desconocido.</numerusform>
            <numerusform>Kestrune clasificó %Ln paquetes de %1 como desconocidos.</numerusform>
        </translation>
    </message>
    <message id="Kestrune found %Ln related package groups." numerus="yes">
        <source></source>
        <translation>
            <numerusform>Kestrune encontró %Ln grupo de paquetes relacionados.</numerusform>
            <numerusform>Kestrune encontró %Ln grupos de paquetes relacionados.</numerusform>
        </translation>
    </message>
    <message id="Choose a package with “Choose package…” below to preview it.">
        <source></source>
        <translation>Elige un paquete con «Elegir paquete…» abajo para previsualizarlo.</translation>
    </message>
    <message id="%Ln selected" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln seleccionado</numerusform>
            <numerusform>%Ln seleccionados</numerusform>
        </translation>
    </message>
    <message id="Folder uploaded to the device">
        <source></source>
        <translation>Carpeta subida al dispositivo</translation>
    </message>
    <message id="%Ln files uploaded to the device" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln archivo subido al dispositivo</numerusform>
            <numerusform>%Ln archivos subidos al dispositivo</numerusform>
        </translation>
    </message>
    <message id="%Ln folders uploaded to the device" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln carpeta subida al dispositivo</numerusform>
            <numerusform>%Ln carpetas subidas al dispositivo</numerusform>
        </translation>
    </message>
    <message id="%1 and %2 uploaded to the device">
        <source></source>
        <translation>%1 y %2 subidos al dispositivo</translation>
    </message>
    <message id="%Ln folders" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln carpeta</numerusform>
            <numerusform>%Ln carpetas</numerusform>
        </translation>
    </message>
    <message id="%Ln files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln archivo</numerusform>
            <numerusform>%Ln archivos</numerusform>
        </translation>
    </message>
    <message id="“%1”">
        <source></source>
        <translation>«%1»</translation>
    </message>
    <message id="Nothing named “%1” was found. Check the name, or choose the item in the list.">
        <source></source>
        <translation>No se encontró nada con el nombre «%1». Compruebe el nombre o elija el elemento en la lista.</translation>
    </message>
    <message id="Nothing named %1 was found. Check the names, or choose the items in the list.">
        <source></source>
        <translation>No se encontró nada con los nombres %1. Compruebe los nombres o elija los elementos en la lista.</translation>
    </message>
    <message id="“%1” is a folder, and only files can be chosen here. Open it to choose the files in it.">
        <source></source>
        <translation>«%1» es una carpeta y aquí solo se pueden elegir archivos. Ábrala para elegir los archivos que contiene.</translation>
    </message>
    <message id="Kestrune could not take control of the USB interface.">
        <source></source>
        <translation>Kestrune no pudo tomar el control de la interfaz USB.</translation>
    </message>
    <message id="A USB error occurred.">
        <source></source>
        <translation>Se produjo un error de USB.</translation>
    </message>
    <message id="the device did not take the first command after it was reset, and may still be busy with an earlier transfer. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>el dispositivo no aceptó la primera orden tras el reinicio y puede que siga ocupado con una transferencia anterior. Reinicia el modo MTP de la consola (sal de él y vuelve a iniciarlo) y luego conéctate de nuevo.</translation>
    </message>
    <message id="the device did not answer the first command, also when it was asked again, and may still be busy with an earlier transfer. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>el dispositivo no respondió a la primera orden, ni siquiera cuando se le volvió a preguntar, y puede que siga ocupado con una transferencia anterior. Reinicia el modo MTP de la consola (sal de él y vuelve a iniciarlo) y luego conéctate de nuevo.</translation>
    </message>
    <message id="Data could not be exchanged with the device over USB. Check the cable, then try again.">
        <source></source>
        <translation>No se pudieron intercambiar datos con el dispositivo por USB. Revisa el cable y vuelve a intentarlo.</translation>
    </message>
    <message id="The computer's USB system refused the request as invalid.">
        <source></source>
        <translation>El sistema USB del ordenador rechazó la solicitud por no ser válida.</translation>
    </message>
    <message id="The device is no longer connected. Reconnect the cable and start MTP again.">
        <source></source>
        <translation>El dispositivo ya no está conectado. Vuelve a conectar el cable e inicia MTP de nuevo.</translation>
    </message>
    <message id="The device or its USB interface was not found. Reconnect the cable, then try again.">
        <source></source>
        <translation>No se encontró el dispositivo o su interfaz USB. Vuelve a conectar el cable e inténtalo de nuevo.</translation>
    </message>
    <message id="Another program is using the device's USB interface. Quit it, or unmount the device in the file manager, then try again.">
        <source></source>
        <translation>Otro programa está usando la interfaz USB del dispositivo. Ciérralo o desmonta el dispositivo en el gestor de archivos y vuelve a intentarlo.</translation>
    </message>
    <message id="The device did not answer in time.">
        <source></source>
        <translation>El dispositivo no respondió a tiempo.</translation>
    </message>
    <message id="The device sent more data than was asked for.">
        <source></source>
        <translation>El dispositivo envió más datos de los solicitados.</translation>
    </message>
    <message id="The device refused the request.">
        <source></source>
        <translation>El dispositivo rechazó la solicitud.</translation>
    </message>
    <message id="The USB operation was interrupted.">
        <source></source>
        <translation>La operación USB se interrumpió.</translation>
    </message>
    <message id="There is not enough memory for the USB operation.">
        <source></source>
        <translation>No hay memoria suficiente para la operación USB.</translation>
    </message>
    <message id="The computer's USB system does not support this operation.">
        <source></source>
        <translation>El sistema USB del ordenador no admite esta operación.</translation>
    </message>
    <message id="The destination folder “%1” no longer exists. It was moved or deleted while the download was running.">
        <source></source>
        <translation>La carpeta de destino «%1» ya no existe. Se movió o se eliminó durante la descarga.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”.">
        <source></source>
        <translation>Kestrune no puede leer el registro de transferencias «%1».</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: %2.">
        <source></source>
        <translation type="vanished">Kestrune no puede leer el registro de transferencias «%1»: %2.</translation>
    </message>
    <message id="Settings changes are not kept: Kestrune forgets them when it quits. %1 Move or repair the file, then restart Kestrune.">
        <source></source>
        <translation>Los cambios de ajustes no se conservan: Kestrune los olvida al salir. %1 Mueva o repare el archivo y reinicie Kestrune.</translation>
    </message>
    <message id="Settings changes are not kept: Kestrune forgets them when it quits. %1 Move or repair the files, then restart Kestrune.">
        <source></source>
        <translation>Los cambios de ajustes no se conservan: Kestrune los olvida al salir. %1 Mueva o repare los archivos y reinicie Kestrune.</translation>
    </message>
    <message id="language">
        <source></source>
        <translation>idioma</translation>
    </message>
    <message id="appearance">
        <source></source>
        <translation>apariencia</translation>
    </message>
    <message id="text size">
        <source></source>
        <translation>tamaño del texto</translation>
    </message>
    <message id="window size and position">
        <source></source>
        <translation>tamaño y posición de la ventana</translation>
    </message>
    <message id="sidebar">
        <source></source>
        <translation>barra lateral</translation>
    </message>
    <message id="how files are shown">
        <source></source>
        <translation>vista de los archivos</translation>
    </message>
    <message id="favorites">
        <source></source>
        <translation>favoritos</translation>
    </message>
    <message id="automatic connection">
        <source></source>
        <translation>conexión automática</translation>
    </message>
    <message id="agent access">
        <source></source>
        <translation>acceso de agentes</translation>
    </message>
    <message id="other settings">
        <source></source>
        <translation>otros ajustes</translation>
    </message>
    <message id="Some settings you changed in the last session were not kept.">
        <source></source>
        <translation>Algunos ajustes que cambió en la sesión anterior no se conservaron.</translation>
    </message>
    <message id="Some settings you changed in the last session were not kept: %1.">
        <source></source>
        <translation>Algunos ajustes que cambió en la sesión anterior no se conservaron: %1.</translation>
    </message>
    <message id="Another program was still using the settings file when Kestrune quit.">
        <source></source>
        <translation>Otro programa seguía usando el archivo de ajustes cuando Kestrune se cerró.</translation>
    </message>
    <message id="Kestrune could not write the settings file when it quit.">
        <source></source>
        <translation>Kestrune no pudo escribir el archivo de ajustes al cerrarse.</translation>
    </message>
    <message id="Check them and set them again where needed.">
        <source></source>
        <translation>Revíselos y vuelva a configurarlos donde haga falta.</translation>
    </message>
    <message id="folders chosen last">
        <source></source>
        <translation>últimas carpetas elegidas</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 left (%2)">
        <source></source>
        <translation>La consola sigue enviando una transferencia anterior: quedan %1 (%2)</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 left">
        <source></source>
        <translation>La consola sigue enviando una transferencia anterior: quedan %1</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 so far (%2)">
        <source></source>
        <translation>La consola sigue enviando una transferencia anterior: %1 hasta ahora (%2)</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 so far">
        <source></source>
        <translation>La consola sigue enviando una transferencia anterior: %1 hasta ahora</translation>
    </message>
    <message id="The downloaded file could not be verified on this computer.">
        <source></source>
        <translation>No se pudo verificar el archivo descargado en este equipo.</translation>
    </message>
    <message id="The downloaded folder could not be verified on this computer.">
        <source></source>
        <translation>No se pudo verificar la carpeta descargada en este equipo.</translation>
    </message>
    <message id="The downloaded file size does not match the device.">
        <source></source>
        <translation>El tamaño del archivo descargado no coincide con el del dispositivo.</translation>
    </message>
    <message id="The backup folder “%1” no longer exists. It was moved or deleted while the backup was running.">
        <source></source>
        <translation>La carpeta de copia «%1» ya no existe. Se movió o se eliminó durante la copia de seguridad.</translation>
    </message>
    <message id="The backup folder “%1” was replaced by another folder while the backup was running.">
        <source></source>
        <translation>La carpeta de copia «%1» se sustituyó por otra carpeta durante la copia de seguridad.</translation>
    </message>
    <message id="A folder inside the backup folder “%1” was moved or deleted while the backup was running.">
        <source></source>
        <translation>Una carpeta dentro de la carpeta de copia «%1» se movió o se eliminó durante la copia de seguridad.</translation>
    </message>
    <message id="The destination folder “%1” was replaced by another folder while the download was running.">
        <source></source>
        <translation>La carpeta de destino «%1» se sustituyó por otra carpeta durante la descarga.</translation>
    </message>
    <message id="The save “%1” was removed or changed by another program after it was saved.">
        <source></source>
        <translation type="vanished">Otro programa eliminó o cambió la partida «%1» después de guardarla.</translation>
    </message>
    <message id="The save “%1” in the backup folder was changed by another program. Kestrune keeps it as it is: move it elsewhere, then choose Retry to fetch the save again.">
        <source></source>
        <translation type="vanished">Otro programa cambió la partida «%1» en la carpeta de la copia de seguridad. Kestrune la deja como está: muévela a otro lugar y elige Reintentar para obtener la partida de nuevo.</translation>
    </message>
    <message id="You quit Kestrune before this transfer finished. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Cerraste Kestrune antes de que terminara esta transferencia. El reintento empieza desde el principio; no se puede reanudar por rangos de bytes.</translation>
    </message>
    <message id="“%1” was changed or removed on the console. Refresh the folder and drag it again.">
        <source></source>
        <translation>«%1» se cambió o se eliminó en la consola. Actualiza la carpeta y vuelve a arrastrarlo.</translation>
    </message>
    <message id="“%1” in the backup folder was removed or changed by another program after it was saved. Choose Retry to fetch the save again.">
        <source></source>
        <translation>«%1» en la carpeta de la copia de seguridad: otro programa lo eliminó o lo cambió después de guardarlo. Elige Reintentar para obtener la partida de nuevo.</translation>
    </message>
    <message id="“%1” in the backup folder was changed by another program, and Kestrune keeps it as it is. Move it elsewhere, then choose Retry to fetch the save again.">
        <source></source>
        <translation>«%1» en la carpeta de la copia de seguridad: otro programa lo cambió y Kestrune lo deja como está. Muévelo a otro lugar y elige Reintentar para obtener la partida de nuevo.</translation>
    </message>
</context>
</TS>
