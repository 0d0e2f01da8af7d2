<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name></name>
    <message id="The operation was cancelled.">
        <source></source>
        <translation>A operação foi cancelada.</translation>
    </message>
    <message id="Files of the demo device can't be dragged out.">
        <source></source>
        <translation>Os arquivos do dispositivo de demonstração não podem ser arrastados para fora.</translation>
    </message>
    <message id="Kestrune is busy; try again when the current operation ends.">
        <source></source>
        <translation>O Kestrune está ocupado; tente novamente quando a operação atual terminar.</translation>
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
    <message id="Could not open “%1”.">
        <source></source>
        <translation>Não foi possível abrir “%1”.</translation>
    </message>
    <message id="Could not open the folder “%1”.">
        <source></source>
        <translation>Não foi possível abrir a pasta “%1”.</translation>
    </message>
    <message id="Could not close “%1”.">
        <source></source>
        <translation>Não foi possível fechar “%1”.</translation>
    </message>
    <message id="Could not copy “%1”.">
        <source></source>
        <translation>Não foi possível copiar “%1”.</translation>
    </message>
    <message id="Could not create “%1”.">
        <source></source>
        <translation>Não foi possível criar “%1”.</translation>
    </message>
    <message id="Could not create the folder “%1”.">
        <source></source>
        <translation>Não foi possível criar a pasta “%1”.</translation>
    </message>
    <message id="Could not create the socket “%1”.">
        <source></source>
        <translation>Não foi possível criar o socket “%1”.</translation>
    </message>
    <message id="Could not inspect “%1”.">
        <source></source>
        <translation>Não foi possível examinar “%1”.</translation>
    </message>
    <message id="Could not inspect the folder “%1”.">
        <source></source>
        <translation>Não foi possível examinar a pasta “%1”.</translation>
    </message>
    <message id="Could not move “%1”.">
        <source></source>
        <translation>Não foi possível mover “%1”.</translation>
    </message>
    <message id="Could not restrict access to “%1”.">
        <source></source>
        <translation>Não foi possível restringir o acesso a “%1”.</translation>
    </message>
    <message id="Could not restrict access to the folder “%1”.">
        <source></source>
        <translation>Não foi possível restringir o acesso à pasta “%1”.</translation>
    </message>
    <message id="Could not read “%1”.">
        <source></source>
        <translation>Não foi possível ler “%1”.</translation>
    </message>
    <message id="Could not read the folder “%1”.">
        <source></source>
        <translation>Não foi possível ler a pasta “%1”.</translation>
    </message>
    <message id="Could not read the volume of “%1”.">
        <source></source>
        <translation>Não foi possível ler o volume de “%1”.</translation>
    </message>
    <message id="Could not remove “%1”.">
        <source></source>
        <translation>Não foi possível remover “%1”.</translation>
    </message>
    <message id="Could not replace “%1”.">
        <source></source>
        <translation>Não foi possível substituir “%1”.</translation>
    </message>
    <message id="Could not save “%1”.">
        <source></source>
        <translation>Não foi possível salvar “%1”.</translation>
    </message>
    <message id="Could not set the dates of “%1”.">
        <source></source>
        <translation>Não foi possível definir as datas de “%1”.</translation>
    </message>
    <message id="Could not share the folder “%1”.">
        <source></source>
        <translation>Não foi possível compartilhar a pasta “%1”.</translation>
    </message>
    <message id="Could not use the folder “%1”.">
        <source></source>
        <translation>Não foi possível usar a pasta “%1”.</translation>
    </message>
    <message id="Could not write “%1”.">
        <source></source>
        <translation>Não foi possível gravar “%1”.</translation>
    </message>
    <message id="Could not write to “%1”.">
        <source></source>
        <translation>Não foi possível gravar em “%1”.</translation>
    </message>
    <message id="Could not complete an operation on “%1”.">
        <source></source>
        <translation>Não foi possível concluir uma operação em “%1”.</translation>
    </message>
    <message id="Permission denied.">
        <source></source>
        <translation>Permissão negada.</translation>
    </message>
    <message id="No such file or folder.">
        <source></source>
        <translation>Arquivo ou pasta inexistente.</translation>
    </message>
    <message id="An item with this name already exists.">
        <source></source>
        <translation>Já existe um item com esse nome.</translation>
    </message>
    <message id="There is not enough space on the disk.">
        <source></source>
        <translation>Não há espaço suficiente no disco.</translation>
    </message>
    <message id="The disk is read-only.">
        <source></source>
        <translation>O disco é somente leitura.</translation>
    </message>
    <message id="It is a folder.">
        <source></source>
        <translation>É uma pasta.</translation>
    </message>
    <message id="A part of the path is not a folder.">
        <source></source>
        <translation>Uma parte do caminho não é uma pasta.</translation>
    </message>
    <message id="The path leads through a symbolic link.">
        <source></source>
        <translation>O caminho passa por um link simbólico.</translation>
    </message>
    <message id="The name or path is too long.">
        <source></source>
        <translation>O nome ou o caminho é longo demais.</translation>
    </message>
    <message id="Input/output error.">
        <source></source>
        <translation>Erro de entrada/saída.</translation>
    </message>
    <message id="It is in use.">
        <source></source>
        <translation>Está em uso.</translation>
    </message>
    <message id="The folder is not empty.">
        <source></source>
        <translation>A pasta não está vazia.</translation>
    </message>
    <message id="The source and the target are on different disks.">
        <source></source>
        <translation>A origem e o destino estão em discos diferentes.</translation>
    </message>
    <message id="Too many files are open.">
        <source></source>
        <translation>Há arquivos abertos demais.</translation>
    </message>
    <message id="The file is too large.">
        <source></source>
        <translation>O arquivo é grande demais.</translation>
    </message>
    <message id="It is already in progress.">
        <source></source>
        <translation>Já está em andamento.</translation>
    </message>
    <message id="Invalid argument.">
        <source></source>
        <translation>Argumento inválido.</translation>
    </message>
    <message id="System message: %1">
        <source></source>
        <translation>Mensagem do sistema: %1</translation>
    </message>
    <message id="%1 free of %2">
        <source></source>
        <translation>%1 livres de %2</translation>
    </message>
    <message id="Switch simulator ready">
        <source></source>
        <translation type="vanished">Simulador do Switch pronto</translation>
    </message>
    <message id="%1 (%2) on %3">
        <source></source>
        <translation type="vanished">%1 (%2) em %3</translation>
    </message>
    <message id="Storages: %1">
        <source></source>
        <translation type="vanished">Armazenamentos: %1</translation>
    </message>
    <message id="Browsing the device arrives with the connection views.">
        <source></source>
        <translation type="vanished">A navegação no dispositivo chegará com as telas de conexão.</translation>
    </message>
    <message id="Starting the Switch simulator…">
        <source></source>
        <translation type="vanished">Iniciando o simulador do Switch…</translation>
    </message>
    <message id="Switch simulator not ready">
        <source></source>
        <translation type="vanished">Simulador do Switch não está pronto</translation>
    </message>
    <message id="missing UInt8">
        <source></source>
        <translation>UInt8 ausente</translation>
    </message>
    <message id="missing UInt16">
        <source></source>
        <translation>UInt16 ausente</translation>
    </message>
    <message id="missing UInt32">
        <source></source>
        <translation>UInt32 ausente</translation>
    </message>
    <message id="missing UInt64">
        <source></source>
        <translation>UInt64 ausente</translation>
    </message>
    <message id="invalid UInt16 array">
        <source></source>
        <translation>matriz UInt16 inválida</translation>
    </message>
    <message id="invalid UInt32 array">
        <source></source>
        <translation>matriz UInt32 inválida</translation>
    </message>
    <message id="truncated PTP string">
        <source></source>
        <translation>string PTP truncada</translation>
    </message>
    <message id="invalid UTF-16 string">
        <source></source>
        <translation>string UTF-16 inválida</translation>
    </message>
    <message id="shorter than the 12-byte header">
        <source></source>
        <translation>mais curto que o cabeçalho de 12 bytes</translation>
    </message>
    <message id="invalid container length">
        <source></source>
        <translation>comprimento de contêiner inválido</translation>
    </message>
    <message id="declared %1 bytes, received %2">
        <source></source>
        <translation>%1 bytes declarados, %2 recebidos</translation>
    </message>
    <message id="invalid object property list">
        <source></source>
        <translation>lista de propriedades de objeto inválida</translation>
    </message>
    <message id="unsupported object property data type">
        <source></source>
        <translation>tipo de dados de propriedade de objeto não suportado</translation>
    </message>
    <message id="read device">
        <source></source>
        <translation>ler o dispositivo</translation>
    </message>
    <message id="open connection">
        <source></source>
        <translation>abrir a conexão</translation>
    </message>
    <message id="read storages">
        <source></source>
        <translation>ler os armazenamentos</translation>
    </message>
    <message id="read folder">
        <source></source>
        <translation>ler a pasta</translation>
    </message>
    <message id="download">
        <source></source>
        <translation>baixar</translation>
    </message>
    <message id="read preview">
        <source></source>
        <translation>ler a prévia</translation>
    </message>
    <message id="delete">
        <source></source>
        <translation>apagar</translation>
    </message>
    <message id="upload">
        <source></source>
        <translation>enviar</translation>
    </message>
    <message id="rename">
        <source></source>
        <translation>renomear</translation>
    </message>
    <message id="“MTP session is closed”">
        <source></source>
        <translation>“a sessão MTP está fechada”</translation>
    </message>
    <message id="“not supported by the device”">
        <source></source>
        <translation>“não suportado pelo dispositivo”</translation>
    </message>
    <message id="“item no longer exists”">
        <source></source>
        <translation>“o item não existe mais”</translation>
    </message>
    <message id="“not enough space”">
        <source></source>
        <translation>“espaço insuficiente”</translation>
    </message>
    <message id="“storage is read only”">
        <source></source>
        <translation>“o armazenamento é somente leitura”</translation>
    </message>
    <message id="“access denied”">
        <source></source>
        <translation>“acesso negado”</translation>
    </message>
    <message id="“device is busy”">
        <source></source>
        <translation>“o dispositivo está ocupado”</translation>
    </message>
    <message id="“folder is unavailable”">
        <source></source>
        <translation>“a pasta não está disponível”</translation>
    </message>
    <message id="“invalid parameter”">
        <source></source>
        <translation>“parâmetro inválido”</translation>
    </message>
    <message id="“MTP session is already open”">
        <source></source>
        <translation>“a sessão MTP já está aberta”</translation>
    </message>
    <message id="The device returned malformed MTP data: %1">
        <source></source>
        <translation>O dispositivo retornou dados MTP malformados: %1</translation>
    </message>
    <message id="Unexpected MTP container %1 instead of %2">
        <source></source>
        <translation>Contêiner MTP %1 inesperado em vez de %2</translation>
    </message>
    <message id="The %1 operation failed with %2.">
        <source></source>
        <translation>A operação “%1” falhou com %2.</translation>
    </message>
    <message id="The USB interface is busy: %1">
        <source></source>
        <translation>A interface USB está ocupada: %1</translation>
    </message>
    <message id="Kestrune could not take control of the USB interface: %1">
        <source></source>
        <translation>O Kestrune não conseguiu assumir o controle da interface USB: %1</translation>
    </message>
    <message id="USB error: %1">
        <source></source>
        <translation>Erro de USB: %1</translation>
    </message>
    <message id="The device disconnected. Reconnect the cable and start MTP again.">
        <source></source>
        <translation>O dispositivo foi desconectado. Reconecte o cabo e inicie o MTP novamente.</translation>
    </message>
    <message id="Transfer cancelled.">
        <source></source>
        <translation>Transferência cancelada.</translation>
    </message>
    <message id="Mount the 1 GiB Kestrune Switch simulator volume before launching this mode.">
        <source></source>
        <translation>Monte o volume de 1 GiB do simulador do Switch do Kestrune antes de iniciar este modo.</translation>
    </message>
    <message id="The simulator must use its dedicated 1 GiB volume, not the computer's main disk.">
        <source></source>
        <translation>O simulador deve usar seu volume dedicado de 1 GiB, não o disco principal do computador.</translation>
    </message>
    <message id="The simulator folder layout contains an unsafe path.">
        <source></source>
        <translation>A estrutura de pastas do simulador contém um caminho inseguro.</translation>
    </message>
    <message id="The simulator expected an MTP command.">
        <source></source>
        <translation>O simulador esperava um comando MTP.</translation>
    </message>
    <message id="The simulator received mismatched MTP data.">
        <source></source>
        <translation>O simulador recebeu dados MTP incompatíveis.</translation>
    </message>
    <message id="The simulator received SendObject without SendObjectInfo.">
        <source></source>
        <translation>O simulador recebeu SendObject sem SendObjectInfo.</translation>
    </message>
    <message id="The simulator received an incomplete object header: %1 bytes.">
        <source></source>
        <translation>O simulador recebeu um cabeçalho de objeto incompleto: %1 bytes.</translation>
    </message>
    <message id="The simulator file ended before its declared size.">
        <source></source>
        <translation>O arquivo do simulador terminou antes do tamanho declarado.</translation>
    </message>
    <message id="MTP device">
        <source></source>
        <translation>Dispositivo MTP</translation>
    </message>
    <message id="another program is using the interface, such as the file manager's MTP service (gvfs in GNOME, KIO in KDE) or another MTP app. Unmount or eject the device in the file manager, or quit that app, then try again.">
        <source></source>
        <translation>outro programa está usando a interface, como o serviço MTP do gerenciador de arquivos (gvfs no GNOME, KIO no KDE) ou outro app MTP. Desmonte ou ejete o dispositivo no gerenciador de arquivos, ou feche esse app, e tente novamente.</translation>
    </message>
    <message id="a kernel driver is bound to the interface. Kestrune can detach it when you let it take the interface over.">
        <source></source>
        <translation>há um driver do kernel vinculado à interface. O Kestrune pode desvinculá-lo se você permitir que ele assuma a interface.</translation>
    </message>
    <message id="Kestrune may not open this USB device. Install the udev rule 70-kestrune.rules (see the README) so that the logged-in user can use the console, then reconnect the cable.">
        <source></source>
        <translation>O Kestrune não tem permissão para abrir este dispositivo USB. Instale a regra do udev 70-kestrune.rules (veja o README) para que o usuário conectado possa usar o console e reconecte o cabo.</translation>
    </message>
    <message id="bulk IN/OUT endpoints were not found">
        <source></source>
        <translation>os endpoints bulk IN/OUT não foram encontrados</translation>
    </message>
    <message id="a USB read must ask for at least one byte">
        <source></source>
        <translation>uma leitura USB deve pedir pelo menos um byte</translation>
    </message>
    <message id="could not allocate a USB buffer">
        <source></source>
        <translation type="vanished">não foi possível alocar um buffer USB</translation>
    </message>
    <message id="the transfer was cancelled">
        <source></source>
        <translation>a transferência foi cancelada</translation>
    </message>
    <message id="the transfer timed out">
        <source></source>
        <translation>o tempo da transferência esgotou</translation>
    </message>
    <message id="the endpoint stalled">
        <source></source>
        <translation>o endpoint travou</translation>
    </message>
    <message id="the device sent more data than asked for">
        <source></source>
        <translation>o dispositivo enviou mais dados do que o solicitado</translation>
    </message>
    <message id="the transfer failed">
        <source></source>
        <translation>a transferência falhou</translation>
    </message>
    <message id="The device accepted the upload, but the reported size does not match.">
        <source></source>
        <translation>O dispositivo aceitou o envio, mas o tamanho informado não corresponde.</translation>
    </message>
    <message id="The device accepted the upload, but the final item could not be verified.">
        <source></source>
        <translation>O dispositivo aceitou o envio, mas não foi possível verificar o item final.</translation>
    </message>
    <message id="The upload source changed while it was being read. The destination was not replaced.">
        <source></source>
        <translation>A origem do envio mudou enquanto era lida. O destino não foi substituído.</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. The existing items were not replaced.">
        <source></source>
        <translation>O destino contém mais de um item chamado “%1”. Os itens existentes não foram substituídos.</translation>
    </message>
    <message id="The destination changed while the upload was in progress. The existing item was not replaced.">
        <source></source>
        <translation>O destino mudou durante o envio. O item existente não foi substituído.</translation>
    </message>
    <message id="The upload source contains an unsupported item.">
        <source></source>
        <translation>A origem do envio contém um item não suportado.</translation>
    </message>
    <message id="macOS metadata cleanup is not available for this item.">
        <source></source>
        <translation>A limpeza de metadados do macOS não está disponível para este item.</translation>
    </message>
    <message id="Enter a valid name without the “/” character.">
        <source></source>
        <translation>Digite um nome válido sem o caractere “/”.</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. The existing item was not deleted.">
        <source></source>
        <translation>O destino contém mais de um item chamado “%1”. O item existente não foi apagado.</translation>
    </message>
    <message id="The destination changed while the operation was in progress. The existing item was not deleted.">
        <source></source>
        <translation>O destino mudou durante a operação. O item existente não foi apagado.</translation>
    </message>
    <message id="This device does not report support for renaming over MTP.">
        <source></source>
        <translation>Este dispositivo não informa suporte para renomear via MTP.</translation>
    </message>
    <message id="The selected destination changed before the download started.">
        <source></source>
        <translation>O destino selecionado mudou antes de o download começar.</translation>
    </message>
    <message id="A file already exists at the selected destination.">
        <source></source>
        <translation>Já existe um arquivo no destino selecionado.</translation>
    </message>
    <message id="The selected destination changed while the download was running.">
        <source></source>
        <translation>O destino selecionado mudou durante o download.</translation>
    </message>
    <message id="The device did not report the exact size of a file larger than 4 GB.">
        <source></source>
        <translation>O dispositivo não informou o tamanho exato de um arquivo maior que 4 GB.</translation>
    </message>
    <message id="The image is too large to preview.">
        <source></source>
        <translation>A imagem é grande demais para a prévia.</translation>
    </message>
    <message id="The item is too large to read.">
        <source></source>
        <translation>O item é grande demais para ser lido.</translation>
    </message>
    <message id="SendObjectInfo did not return a handle">
        <source></source>
        <translation>SendObjectInfo não retornou um identificador</translation>
    </message>
    <message id="The upload source could not be enumerated.">
        <source></source>
        <translation>Não foi possível listar a origem do envio.</translation>
    </message>
    <message id="The device contains multiple items named %1; refresh the folder before continuing.">
        <source></source>
        <translation>O dispositivo contém vários itens chamados %1; atualize a pasta antes de continuar.</translation>
    </message>
    <message id="The selected folder destination changed while the download was waiting.">
        <source></source>
        <translation>A pasta de destino selecionada mudou enquanto o download aguardava.</translation>
    </message>
    <message id="macOS metadata files are excluded from uploads.">
        <source></source>
        <translation>Arquivos de metadados do macOS são excluídos dos envios.</translation>
    </message>
    <message id="The upload source changed after the transfer was prepared. Start a new upload.">
        <source></source>
        <translation>A origem do envio mudou depois que a transferência foi preparada. Inicie um novo envio.</translation>
    </message>
    <message id="The destination does not support DBI package installation.">
        <source></source>
        <translation>O destino não suporta a instalação de pacotes DBI.</translation>
    </message>
    <message id="Unsupported DBI package: %1">
        <source></source>
        <translation>Pacote DBI não suportado: %1</translation>
    </message>
    <message id="Unsupported or unreadable package: %1">
        <source></source>
        <translation>Pacote não suportado ou ilegível: %1</translation>
    </message>
    <message id="The upload source changed before it could be sent. Start a new upload.">
        <source></source>
        <translation>A origem do envio mudou antes de poder ser enviada. Inicie um novo envio.</translation>
    </message>
    <message id="The upload source changed while it was being sent. DBI accepted the transfer; installation status is unverified. Check the console before retrying.">
        <source></source>
        <translation>A origem do envio mudou enquanto era enviada. O DBI aceitou a transferência; o status da instalação não foi verificado. Verifique o console antes de tentar novamente.</translation>
    </message>
    <message id="the file ended before its declared size">
        <source></source>
        <translation>o arquivo terminou antes do tamanho declarado</translation>
    </message>
    <message id="The upload source tree changed after it was prepared. Start a new upload.">
        <source></source>
        <translation>A árvore de origem do envio mudou depois de preparada. Inicie um novo envio.</translation>
    </message>
    <message id="The upload source changed after it was prepared. Start a new upload.">
        <source></source>
        <translation>A origem do envio mudou depois de preparada. Inicie um novo envio.</translation>
    </message>
    <message id="The destination contains more than one item named “%1”. Refresh the folder and review it before uploading.">
        <source></source>
        <translation>O destino contém mais de um item chamado “%1”. Atualize a pasta e revise-a antes de enviar.</translation>
    </message>
    <message id="The destination changed after replacement was reviewed. Refresh the folder and try again.">
        <source></source>
        <translation>O destino mudou depois que a substituição foi revisada. Atualize a pasta e tente novamente.</translation>
    </message>
    <message id="Cannot replace “%1” because the device already contains a folder with that name.">
        <source></source>
        <translation>Não é possível substituir “%1” porque o dispositivo já contém uma pasta com esse nome.</translation>
    </message>
    <message id="This device does not support safe replacement of existing files over MTP.">
        <source></source>
        <translation>Este dispositivo não suporta a substituição segura de arquivos existentes via MTP.</translation>
    </message>
    <message id="This device does not report support for safe uploads over MTP.">
        <source></source>
        <translation>Este dispositivo não informa suporte para envios seguros via MTP.</translation>
    </message>
    <message id="Cannot merge “%1” because the device already contains a file with that name.">
        <source></source>
        <translation>Não é possível mesclar “%1” porque o dispositivo já contém um arquivo com esse nome.</translation>
    </message>
    <message id="Looking for a USB device">
        <source></source>
        <translation>Procurando um dispositivo USB</translation>
    </message>
    <message id="Taking control of the USB interface">
        <source></source>
        <translation>Assumindo o controle da interface USB</translation>
    </message>
    <message id="Starting the MTP session">
        <source></source>
        <translation>Iniciando a sessão MTP</translation>
    </message>
    <message id="Reading device storage">
        <source></source>
        <translation>Lendo o armazenamento do dispositivo</translation>
    </message>
    <message id="Reading the first folder">
        <source></source>
        <translation>Lendo a primeira pasta</translation>
    </message>
    <message id="Ready">
        <source></source>
        <translation>Pronto</translation>
    </message>
    <message id="“%1” cannot be recorded for transfer recovery because its name is not valid UTF-8. Rename it, then try again.">
        <source></source>
        <translation>Não é possível registrar “%1” para recuperar a transferência porque o nome não é UTF-8 válido. Renomeie-o e tente novamente.</translation>
    </message>
    <message id="Kestrune restarted during a DBI direct install. Inspect the console before retrying.">
        <source></source>
        <translation>O Kestrune foi reiniciado durante uma instalação direta do DBI. Verifique o console antes de tentar novamente.</translation>
    </message>
    <message id="Kestrune restarted before this transfer reached a final result. Inspect the destination before retrying.">
        <source></source>
        <translation>O Kestrune foi reiniciado antes de esta transferência chegar a um resultado final. Verifique o destino antes de tentar novamente.</translation>
    </message>
    <message id="move">
        <source></source>
        <translation>mover</translation>
    </message>
    <message id="create the folder">
        <source></source>
        <translation>criar a pasta</translation>
    </message>
    <message id="inspect the folder">
        <source></source>
        <translation>inspecionar a pasta</translation>
    </message>
    <message id="use the folder">
        <source></source>
        <translation>usar a pasta</translation>
    </message>
    <message id="protect the folder">
        <source></source>
        <translation>proteger a pasta</translation>
    </message>
    <message id="create">
        <source></source>
        <translation>criar</translation>
    </message>
    <message id="protect">
        <source></source>
        <translation>proteger</translation>
    </message>
    <message id="write">
        <source></source>
        <translation>gravar</translation>
    </message>
    <message id="save">
        <source></source>
        <translation>salvar</translation>
    </message>
    <message id="replace">
        <source></source>
        <translation>substituir</translation>
    </message>
    <message id="set the dates of">
        <source></source>
        <translation>definir as datas de</translation>
    </message>
    <message id="inspect">
        <source></source>
        <translation>inspecionar</translation>
    </message>
    <message id="The name exceeds the MTP limit of 254 UTF-16 units or contains a null character.">
        <source></source>
        <translation>O nome excede o limite do MTP de 254 unidades UTF-16 ou contém um caractere nulo.</translation>
    </message>
    <message id="close">
        <source></source>
        <translation>fechar</translation>
    </message>
    <message id="read the folder">
        <source></source>
        <translation>ler a pasta</translation>
    </message>
    <message id="remove">
        <source></source>
        <translation>remover</translation>
    </message>
    <message id="open the folder">
        <source></source>
        <translation>abrir a pasta</translation>
    </message>
    <message id="read the volume of">
        <source></source>
        <translation>ler o volume de</translation>
    </message>
    <message id="read">
        <source></source>
        <translation>ler</translation>
    </message>
    <message id="the simulator gave no response">
        <source></source>
        <translation>o simulador não respondeu</translation>
    </message>
    <message id="GetObject did not return data">
        <source></source>
        <translation>GetObject não retornou dados</translation>
    </message>
    <message id="invalid GetObject length">
        <source></source>
        <translation>comprimento de GetObject inválido</translation>
    </message>
    <message id="the data container belongs to another transaction">
        <source></source>
        <translation>o contêiner de dados pertence a outra transação</translation>
    </message>
    <message id="the operation did not return a data container">
        <source></source>
        <translation>a operação não retornou um contêiner de dados</translation>
    </message>
    <message id="negative length">
        <source></source>
        <translation>comprimento negativo</translation>
    </message>
    <message id="the device returned an empty packet three times">
        <source></source>
        <translation>o dispositivo retornou um pacote vazio três vezes</translation>
    </message>
    <message id="Invalid or oversized MTP metadata container.">
        <source></source>
        <translation>Contêiner de metadados MTP inválido ou grande demais.</translation>
    </message>
    <message id="the response belongs to another transaction">
        <source></source>
        <translation>a resposta pertence a outra transação</translation>
    </message>
    <message id="Remote folder tree is cyclic or exceeds the supported size.">
        <source></source>
        <translation>A árvore de pastas do dispositivo é cíclica ou excede o tamanho suportado.</translation>
    </message>
    <message id="open">
        <source></source>
        <translation>abrir</translation>
    </message>
    <message id="No value for the key “%1”.">
        <source></source>
        <translation>Nenhum valor para a chave “%1”.</translation>
    </message>
    <message id="A value is missing at “%1”.">
        <source></source>
        <translation>Falta um valor em “%1”.</translation>
    </message>
    <message id="Expected %1 at “%2”.">
        <source></source>
        <translation>Esperava-se %1 em “%2”.</translation>
    </message>
    <message id="sent %1 of %2 bytes">
        <source></source>
        <translation>%1 de %2 bytes enviados</translation>
    </message>
    <message id="transfer status %1">
        <source></source>
        <translation>status da transferência %1</translation>
    </message>
    <message id="USB Interface Is Busy">
        <source></source>
        <translation>A interface USB está ocupada</translation>
    </message>
    <message id="Another app or a desktop MTP service is using this device. Unmount or eject it in your file manager (GNOME Files, Dolphin), close other MTP apps, then try again. Kestrune can take the interface over only from a kernel driver; it never stops other programs.">
        <source></source>
        <translation>Outro app ou um serviço MTP da área de trabalho está usando este dispositivo. Desmonte ou ejete-o no gerenciador de arquivos (GNOME Files, Dolphin), feche outros apps MTP e tente novamente. O Kestrune só consegue assumir a interface de um driver do kernel; ele nunca encerra outros programas.</translation>
    </message>
    <message id="Could Not Take USB Control">
        <source></source>
        <translation>Não foi possível assumir o controle USB</translation>
    </message>
    <message id="Kestrune could not take the USB interface from its kernel driver. Close other device apps, reconnect the cable, and try again.">
        <source></source>
        <translation>O Kestrune não conseguiu assumir a interface USB do driver do kernel. Feche outros apps de dispositivos, reconecte o cabo e tente novamente.</translation>
    </message>
    <message id="Device Disconnected">
        <source></source>
        <translation>Dispositivo desconectado</translation>
    </message>
    <message id="Could Not Connect">
        <source></source>
        <translation>Não foi possível conectar</translation>
    </message>
    <message id="An unknown error occurred.">
        <source></source>
        <translation>Ocorreu um erro desconhecido.</translation>
    </message>
    <message id="The package contains an unsupported entry: %1">
        <source></source>
        <translation>O pacote contém uma entrada não compatível: %1</translation>
    </message>
    <message id="The selected folder does not contain an atmosphere/contents package.">
        <source></source>
        <translation>A pasta selecionada não contém um pacote atmosphere/contents.</translation>
    </message>
    <message id="Transfer recovery degraded">
        <source></source>
        <translation>Recuperação de transferências limitada</translation>
    </message>
    <message id="Kestrune could not update the transfer journal. The current transfer may continue, but recovery after a disconnect or restart is not guaranteed.">
        <source></source>
        <translation>O Kestrune não conseguiu atualizar o registro de transferências. A transferência atual pode continuar, mas a recuperação após uma desconexão ou reinício não é garantida.</translation>
    </message>
    <message id="Keep the device connected, then check free space and permissions for Kestrune data before starting another transfer.">
        <source></source>
        <translation>Mantenha o dispositivo conectado e verifique o espaço livre e as permissões dos dados do Kestrune antes de iniciar outra transferência.</translation>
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
        <translation>Aguardando um dispositivo</translation>
    </message>
    <message id="Connected">
        <source></source>
        <translation>Conectado</translation>
    </message>
    <message id="Needs attention">
        <source></source>
        <translation>Requer atenção</translation>
    </message>
    <message id="The previous storage is no longer available.">
        <source></source>
        <translation>O armazenamento anterior não está mais disponível.</translation>
    </message>
    <message id="The saved folder is no longer available.">
        <source></source>
        <translation>A pasta salva não está mais disponível.</translation>
    </message>
    <message id="The folder already contains an item named “%1”. Nothing was renamed.">
        <source></source>
        <translation>A pasta já contém um item chamado “%1”. Nada foi renomeado.</translation>
    </message>
    <message id="Quit">
        <source></source>
        <translation>Sair</translation>
    </message>
    <message id="Upload Files…">
        <source></source>
        <translation>Enviar arquivos…</translation>
    </message>
    <message id="Download Selected…">
        <source></source>
        <translation>Baixar selecionados…</translation>
    </message>
    <message id="Share Selected…">
        <source></source>
        <translation>Compartilhar selecionados…</translation>
    </message>
    <message id="New Folder…">
        <source></source>
        <translation>Nova pasta…</translation>
    </message>
    <message id="Install Packages…">
        <source></source>
        <translation>Instalar pacotes…</translation>
    </message>
    <message id="Import New Captures…">
        <source></source>
        <translation>Importar novas capturas…</translation>
    </message>
    <message id="Backup All Saves…">
        <source></source>
        <translation>Fazer backup de todos os saves…</translation>
    </message>
    <message id="Search Device…">
        <source></source>
        <translation>Pesquisar no dispositivo…</translation>
    </message>
    <message id="Device Doctor…">
        <source></source>
        <translation>Diagnóstico do dispositivo…</translation>
    </message>
    <message id="Find macOS Metadata…">
        <source></source>
        <translation>Encontrar metadados do macOS…</translation>
    </message>
    <message id="Select All Files">
        <source></source>
        <translation>Selecionar todos os arquivos</translation>
    </message>
    <message id="Rename…">
        <source></source>
        <translation>Renomear…</translation>
    </message>
    <message id="Delete">
        <source></source>
        <translation>Excluir</translation>
    </message>
    <message id="Quick Look">
        <source></source>
        <translation>Visualização rápida</translation>
    </message>
    <message id="Settings…">
        <source></source>
        <translation>Configurações…</translation>
    </message>
    <message id="Back">
        <source></source>
        <translation>Voltar</translation>
    </message>
    <message id="Refresh">
        <source></source>
        <translation>Atualizar</translation>
    </message>
    <message id="Add Favorite">
        <source></source>
        <translation>Adicionar aos favoritos</translation>
    </message>
    <message id="Show Sidebar">
        <source></source>
        <translation>Mostrar barra lateral</translation>
    </message>
    <message id="Keyboard Shortcuts">
        <source></source>
        <translation>Atalhos de teclado</translation>
    </message>
    <message id="Remove Favorite">
        <source></source>
        <translation>Remover dos favoritos</translation>
    </message>
    <message id="Hide Sidebar">
        <source></source>
        <translation>Ocultar barra lateral</translation>
    </message>
    <message id="&amp;File">
        <source></source>
        <translation>&amp;Arquivo</translation>
    </message>
    <message id="&amp;Edit">
        <source></source>
        <translation>&amp;Editar</translation>
    </message>
    <message id="&amp;Device">
        <source></source>
        <translation>&amp;Dispositivo</translation>
    </message>
    <message id="&amp;View">
        <source></source>
        <translation>E&amp;xibir</translation>
    </message>
    <message id="&amp;Help">
        <source></source>
        <translation>A&amp;juda</translation>
    </message>
    <message id="Settings">
        <source></source>
        <translation>Configurações</translation>
    </message>
    <message id="Toggle Sidebar">
        <source></source>
        <translation>Mostrar ou ocultar a barra lateral</translation>
    </message>
    <message id="Previous">
        <source></source>
        <translation>Anterior</translation>
    </message>
    <message id="Next">
        <source></source>
        <translation>Próximo</translation>
    </message>
    <message id="Close">
        <source></source>
        <translation>Fechar</translation>
    </message>
    <message id="Space">
        <source></source>
        <translation>Espaço</translation>
    </message>
    <message id="In Quick Look">
        <source></source>
        <translation>Na visualização rápida</translation>
    </message>
    <message id="The save backup contains an unsafe path: %1">
        <source></source>
        <translation>O backup de saves contém um caminho inseguro: %1</translation>
    </message>
    <message id="The save backup manifest contains a duplicate path: %1">
        <source></source>
        <translation>O manifesto do backup de saves contém um caminho duplicado: %1</translation>
    </message>
    <message id="The save backup contains a symbolic link: %1">
        <source></source>
        <translation>O backup de saves contém um link simbólico: %1</translation>
    </message>
    <message id="The save backup contains an unsupported entry: %1">
        <source></source>
        <translation>O backup de saves contém uma entrada não compatível: %1</translation>
    </message>
    <message id="The save backup manifest is malformed.">
        <source></source>
        <translation>O manifesto do backup de saves está malformado.</translation>
    </message>
    <message id="The save backup manifest could not be saved safely.">
        <source></source>
        <translation>Não foi possível salvar o manifesto do backup de saves com segurança.</translation>
    </message>
    <message id="The downloaded save does not match its planned backup entry.">
        <source></source>
        <translation>O save baixado não corresponde à entrada de backup planejada.</translation>
    </message>
    <message id="This save backup receipt was already recorded with different bytes.">
        <source></source>
        <translation>Este recibo de backup já foi registrado com bytes diferentes.</translation>
    </message>
    <message id="Transfer failed. Open diagnostics for technical details.">
        <source></source>
        <translation>A transferência falhou. Abra o diagnóstico para ver os detalhes técnicos.</translation>
    </message>
    <message id="Outcome unknown. Inspect the device before retrying from the beginning.">
        <source></source>
        <translation>Resultado desconhecido. Verifique o dispositivo antes de tentar novamente desde o início.</translation>
    </message>
    <message id="Kestrune could not save the transfer journal. The transfer was not started because recovery would be unsafe.">
        <source></source>
        <translation>O Kestrune não conseguiu salvar o registro de transferências. A transferência não foi iniciada porque a recuperação não seria segura.</translation>
    </message>
    <message id="Transfer journal unavailable">
        <source></source>
        <translation>Registro de transferências indisponível</translation>
    </message>
    <message id="Check free space and permissions for Kestrune data, then retry.">
        <source></source>
        <translation>Verifique o espaço livre e as permissões dos dados do Kestrune e tente novamente.</translation>
    </message>
    <message id="“%1” is not a regular file.">
        <source></source>
        <translation>“%1” não é um arquivo comum.</translation>
    </message>
    <message id="“%1” is too large to read (%2; at most %3).">
        <source></source>
        <translation>“%1” é grande demais para ser lido (%2; no máximo %3).</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: the file is too large (%2; the limit is %3).">
        <source></source>
        <translation>O Kestrune não consegue ler o registro de transferências “%1”: o arquivo é grande demais (%2; o limite é %3).</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: it is not a regular file.">
        <source></source>
        <translation>O Kestrune não consegue ler o registro de transferências “%1”: não é um arquivo comum.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: it was written by another version of Kestrune.">
        <source></source>
        <translation>O Kestrune não consegue ler o registro de transferências “%1”: ele foi gravado por outra versão do Kestrune.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: the file is damaged.">
        <source></source>
        <translation>O Kestrune não consegue ler o registro de transferências “%1”: o arquivo está danificado.</translation>
    </message>
    <message id="The transfer was not started because recovery would be unsafe.">
        <source></source>
        <translation>A transferência não foi iniciada porque a recuperação não seria segura.</translation>
    </message>
    <message id="Kestrune leaves the file as it is. Move it elsewhere (or delete it), then restart Kestrune.">
        <source></source>
        <translation>O Kestrune deixa o arquivo como está. Mova-o para outro lugar (ou exclua-o) e reinicie o Kestrune.</translation>
    </message>
    <message id="%1 completed, %2 need attention">
        <source></source>
        <translation type="vanished">%1 concluídas, %2 requerem atenção</translation>
    </message>
    <message id="The queue stopped after a stale device handle. Inspect the destination before retrying.">
        <source></source>
        <translation>A fila parou por causa de um identificador do dispositivo expirado. Verifique o destino antes de tentar novamente.</translation>
    </message>
    <message id="Transfer destination handle expired">
        <source></source>
        <translation>O identificador do destino expirou</translation>
    </message>
    <message id="The device rejected an old object or parent handle. Kestrune stopped the queue before another item could use it.">
        <source></source>
        <translation>O dispositivo rejeitou um identificador antigo de objeto ou de pasta. O Kestrune parou a fila antes que outro item pudesse usá-lo.</translation>
    </message>
    <message id="Kestrune will refresh storage and resolve the saved path by names. Review the recovered folder before retrying.">
        <source></source>
        <translation>O Kestrune vai atualizar o armazenamento e resolver o caminho salvo pelos nomes. Revise a pasta recuperada antes de tentar novamente.</translation>
    </message>
    <message id="Cancellation occurred after the transfer started. Inspect the destination before retrying.">
        <source></source>
        <translation>O cancelamento ocorreu depois que a transferência começou. Verifique o destino antes de tentar novamente.</translation>
    </message>
    <message id="Cancellation timed out. Kestrune closed the USB session; inspect the destination before retrying.">
        <source></source>
        <translation>O cancelamento excedeu o tempo limite. O Kestrune fechou a sessão USB; verifique o destino antes de tentar novamente.</translation>
    </message>
    <message id="Transfer stopped by recovery watchdog">
        <source></source>
        <translation>Transferência interrompida pelo supervisor de recuperação</translation>
    </message>
    <message id="The device did not finish cancellation within 3 seconds, so Kestrune closed the USB session.">
        <source></source>
        <translation>O dispositivo não concluiu o cancelamento em 3 segundos, então o Kestrune fechou a sessão USB.</translation>
    </message>
    <message id="Reconnect the device, inspect the destination, then retry. A new transfer will not overlap the old transaction.">
        <source></source>
        <translation>Reconecte o dispositivo, verifique o destino e tente novamente. Uma nova transferência não vai se sobrepor à transação anterior.</translation>
    </message>
    <message id="Connection lost. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Conexão perdida. A nova tentativa começa do início; não é possível retomar por intervalo de bytes.</translation>
    </message>
    <message id="Modify System Storage">
        <source></source>
        <translation>Modificar armazenamento do sistema</translation>
    </message>
    <message id="You are about to %1 in “%2”. A mistake could damage console data. Continue only if you understand what the file is for.">
        <source></source>
        <translation>Você está prestes a %1 em “%2”. Um erro pode danificar os dados do console. Continue apenas se souber para que serve o arquivo.</translation>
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
        <translation>Substituir os arquivos existentes?</translation>
    </message>
    <message id="Matching folders will be merged and files with the same names will be replaced. Other items on the device will remain untouched.">
        <source></source>
        <translation>As pastas correspondentes serão mescladas e os arquivos com os mesmos nomes serão substituídos. Os outros itens do dispositivo não serão alterados.</translation>
    </message>
    <message id="Replace All">
        <source></source>
        <translation>Substituir tudo</translation>
    </message>
    <message id="Done">
        <source></source>
        <translation>Concluído</translation>
    </message>
    <message id="Connect the matching device to open this favorite">
        <source></source>
        <translation>Conecte o dispositivo correspondente para abrir este favorito</translation>
    </message>
    <message id="Favorites could not be saved.">
        <source></source>
        <translation>Não foi possível salvar os favoritos.</translation>
    </message>
    <message id="Folders">
        <source></source>
        <translation>Pastas</translation>
    </message>
    <message id="No date">
        <source></source>
        <translation>Sem data</translation>
    </message>
    <message id="The operation could not be completed.">
        <source></source>
        <translation>Não foi possível concluir a operação.</translation>
    </message>
    <message id="Download cancelled">
        <source></source>
        <translation>Download cancelado</translation>
    </message>
    <message id="Item saved to this computer">
        <source></source>
        <translation>Item salvo neste computador</translation>
    </message>
    <message id="Items saved to this computer">
        <source></source>
        <translation>Itens salvos neste computador</translation>
    </message>
    <message id="Save File">
        <source></source>
        <translation>Salvar arquivo</translation>
    </message>
    <message id="Choose a destination folder">
        <source></source>
        <translation>Escolha uma pasta de destino</translation>
    </message>
    <message id="Save Here">
        <source></source>
        <translation>Salvar aqui</translation>
    </message>
    <message id="No items could be shared.">
        <source></source>
        <translation>Nenhum item pôde ser compartilhado.</translation>
    </message>
    <message id="Could not show the shared items.">
        <source></source>
        <translation>Não foi possível mostrar os itens compartilhados.</translation>
    </message>
    <message id="Items are ready to share">
        <source></source>
        <translation>Os itens estão prontos para compartilhar</translation>
    </message>
    <message id="Deleted %1 of %2; remaining items were not changed.">
        <source></source>
        <translation>%1 de %2 excluídos; os demais itens não foram alterados.</translation>
    </message>
    <message id="New Folder">
        <source></source>
        <translation>Nova pasta</translation>
    </message>
    <message id="Enter a folder name:">
        <source></source>
        <translation>Digite um nome de pasta:</translation>
    </message>
    <message id="create a folder">
        <source></source>
        <translation>criar uma pasta</translation>
    </message>
    <message id="Rename">
        <source></source>
        <translation>Renomear</translation>
    </message>
    <message id="New name:">
        <source></source>
        <translation>Novo nome:</translation>
    </message>
    <message id="rename the item">
        <source></source>
        <translation>renomear o item</translation>
    </message>
    <message id="Delete “%1”?">
        <source></source>
        <translation>Excluir “%1”?</translation>
    </message>
    <message id="Delete %1 items?">
        <source></source>
        <translation type="vanished">Excluir %1 itens?</translation>
    </message>
    <message id="In Installed games, this may remove a game from your Nintendo Switch. This cannot be undone after confirmation.">
        <source></source>
        <translation>Em Jogos instalados, isso pode remover um jogo do seu Nintendo Switch. Não é possível desfazer após a confirmação.</translation>
    </message>
    <message id="The items will be deleted from the device without being moved to the Trash.">
        <source></source>
        <translation>Os itens serão excluídos do dispositivo sem ir para a Lixeira.</translation>
    </message>
    <message id="delete items">
        <source></source>
        <translation>excluir itens</translation>
    </message>
    <message id="The partial folder was kept. Retry will use a new recovery folder.">
        <source></source>
        <translation>A pasta parcial foi mantida. A nova tentativa usará uma nova pasta de recuperação.</translation>
    </message>
    <message id="Transfer queue completed">
        <source></source>
        <translation>Fila de transferências concluída</translation>
    </message>
    <message id="This agent transfer cannot be retried from the queue. Create a new transfer plan and confirm it.">
        <source></source>
        <translation>Esta transferência do agente não pode ser repetida pela fila. Crie um novo plano de transferência e confirme-o.</translation>
    </message>
    <message id="Retry interrupted DBI transfer?">
        <source></source>
        <translation>Repetir a transferência DBI interrompida?</translation>
    </message>
    <message id="The package may already have reached DBI. Check the console first. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>O pacote pode já ter chegado ao DBI. Verifique o console primeiro. A nova tentativa começa do início; não é possível retomar por intervalo de bytes.</translation>
    </message>
    <message id="Retry from Beginning">
        <source></source>
        <translation>Repetir desde o início</translation>
    </message>
    <message id="%1 of %2">
        <source></source>
        <translation>%1 de %2</translation>
    </message>
    <message id="Solution: %1">
        <source></source>
        <translation>Solução: %1</translation>
    </message>
    <message id="Transfer complete">
        <source></source>
        <translation>Transferência concluída</translation>
    </message>
    <message id="Details">
        <source></source>
        <translation>Detalhes</translation>
    </message>
    <message id="Transfer progress">
        <source></source>
        <translation>Progresso da transferência</translation>
    </message>
    <message id="DBI is processing the transferred data. Do not disconnect your Switch.">
        <source></source>
        <translation>O DBI está processando os dados transferidos. Não desconecte o Switch.</translation>
    </message>
    <message id="Recent transfers">
        <source></source>
        <translation>Transferências recentes</translation>
    </message>
    <message id="Clear History">
        <source></source>
        <translation>Limpar histórico</translation>
    </message>
    <message id="%1 percent">
        <source></source>
        <translation type="vanished">%1 por cento</translation>
    </message>
    <message id="%1 of %2 completed">
        <source></source>
        <translation>%1 de %2 concluídas</translation>
    </message>
    <message id="%1 · Waiting for DBI response…">
        <source></source>
        <translation>%1 · Aguardando resposta do DBI…</translation>
    </message>
    <message id="%1 · about %2 remaining">
        <source></source>
        <translation>%1 · faltam cerca de %2</translation>
    </message>
    <message id="%1 · estimating time…">
        <source></source>
        <translation>%1 · estimando o tempo…</translation>
    </message>
    <message id="Transfer queue">
        <source></source>
        <translation>Fila de transferências</translation>
    </message>
    <message id="Transfer summary">
        <source></source>
        <translation>Resumo da transferência</translation>
    </message>
    <message id="Waiting">
        <source></source>
        <translation>Aguardando</translation>
    </message>
    <message id="about %1">
        <source></source>
        <translation>cerca de %1</translation>
    </message>
    <message id="Estimating…">
        <source></source>
        <translation>Estimando…</translation>
    </message>
    <message id="Awaiting DBI response…">
        <source></source>
        <translation>Aguardando resposta do DBI…</translation>
    </message>
    <message id="Finishing…">
        <source></source>
        <translation>Finalizando…</translation>
    </message>
    <message id="Cancel requested…">
        <source></source>
        <translation>Cancelamento solicitado…</translation>
    </message>
    <message id="Stopping safely…">
        <source></source>
        <translation>Parando com segurança…</translation>
    </message>
    <message id="Completed">
        <source></source>
        <translation>Concluída</translation>
    </message>
    <message id="Sent to DBI">
        <source></source>
        <translation>Enviado ao DBI</translation>
    </message>
    <message id="Imported">
        <source></source>
        <translation>Importado</translation>
    </message>
    <message id="Backed Up">
        <source></source>
        <translation>Backup feito</translation>
    </message>
    <message id="Verified · skipped">
        <source></source>
        <translation>Verificado · ignorado</translation>
    </message>
    <message id="Failed">
        <source></source>
        <translation>Falhou</translation>
    </message>
    <message id="Cancelled">
        <source></source>
        <translation>Cancelada</translation>
    </message>
    <message id="Interrupted">
        <source></source>
        <translation>Interrompida</translation>
    </message>
    <message id="%1 · %2">
        <source></source>
        <translation>%1 · %2</translation>
    </message>
    <message id="Saved and local byte count verified">
        <source></source>
        <translation>Salvo e contagem de bytes local verificada</translation>
    </message>
    <message id="Verified in the destination folder">
        <source></source>
        <translation>Verificado na pasta de destino</translation>
    </message>
    <message id="Identical destination object verified · skipped">
        <source></source>
        <translation>Objeto idêntico no destino verificado · ignorado</translation>
    </message>
    <message id="Accepted by the device">
        <source></source>
        <translation>Aceito pelo dispositivo</translation>
    </message>
    <message id="Sent to DBI · confirm installation on the console">
        <source></source>
        <translation>Enviado ao DBI · confirme a instalação no console</translation>
    </message>
    <message id="Not verified">
        <source></source>
        <translation>Não verificado</translation>
    </message>
    <message id="Outcome unknown · inspect the device before retrying">
        <source></source>
        <translation>Resultado desconhecido · verifique o dispositivo antes de tentar novamente</translation>
    </message>
    <message id="%1 free">
        <source></source>
        <translation>%1 livres</translation>
    </message>
    <message id="Read only">
        <source></source>
        <translation>Somente leitura</translation>
    </message>
    <message id="Writable">
        <source></source>
        <translation>Gravável</translation>
    </message>
    <message id="%1, read only">
        <source></source>
        <translation>%1, somente leitura</translation>
    </message>
    <message id="%1, writable">
        <source></source>
        <translation>%1, gravável</translation>
    </message>
    <message id="Open">
        <source></source>
        <translation>Abrir</translation>
    </message>
    <message id="Download…">
        <source></source>
        <translation>Baixar…</translation>
    </message>
    <message id="Retry">
        <source></source>
        <translation>Tentar novamente</translation>
    </message>
    <message id="Loading folder…">
        <source></source>
        <translation>Carregando pasta…</translation>
    </message>
    <message id="Preparing Quick Look…">
        <source></source>
        <translation>Preparando a visualização rápida…</translation>
    </message>
    <message id="Folder">
        <source></source>
        <translation>Pasta</translation>
    </message>
    <message id="Selected">
        <source></source>
        <translation>Selecionado</translation>
    </message>
    <message id="No storage available">
        <source></source>
        <translation>Nenhum armazenamento disponível</translation>
    </message>
    <message id="DBI will process uploaded packages on the console">
        <source></source>
        <translation>O DBI vai processar os pacotes enviados no console</translation>
    </message>
    <message id="%1 items">
        <source></source>
        <translation type="vanished">%1 itens</translation>
    </message>
    <message id="%1 selected · %2">
        <source></source>
        <translation type="vanished">%1 selecionados · %2</translation>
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
        <translation>Solte os arquivos para enviá-los</translation>
    </message>
    <message id="Clear Filter">
        <source></source>
        <translation>Limpar filtro</translation>
    </message>
    <message id="Filter">
        <source></source>
        <translation>Filtro</translation>
    </message>
    <message id="View">
        <source></source>
        <translation>Exibição</translation>
    </message>
    <message id="Files">
        <source></source>
        <translation>Arquivos</translation>
    </message>
    <message id="Root">
        <source></source>
        <translation>Raiz</translation>
    </message>
    <message id="List">
        <source></source>
        <translation>Lista</translation>
    </message>
    <message id="Grid">
        <source></source>
        <translation>Grade</translation>
    </message>
    <message id="All">
        <source></source>
        <translation>Tudo</translation>
    </message>
    <message id="Sort">
        <source></source>
        <translation>Ordenar</translation>
    </message>
    <message id="Name">
        <source></source>
        <translation>Nome</translation>
    </message>
    <message id="Date">
        <source></source>
        <translation>Data</translation>
    </message>
    <message id="Size">
        <source></source>
        <translation>Tamanho</translation>
    </message>
    <message id="Type">
        <source></source>
        <translation>Tipo</translation>
    </message>
    <message id="Direction">
        <source></source>
        <translation>Direção</translation>
    </message>
    <message id="Ascending">
        <source></source>
        <translation>Crescente</translation>
    </message>
    <message id="Descending">
        <source></source>
        <translation>Decrescente</translation>
    </message>
    <message id="Group by date">
        <source></source>
        <translation>Agrupar por data</translation>
    </message>
    <message id="Thumbnail size">
        <source></source>
        <translation>Tamanho das miniaturas</translation>
    </message>
    <message id="This folder is empty">
        <source></source>
        <translation>Esta pasta está vazia</translation>
    </message>
    <message id="Drag files here from your file manager">
        <source></source>
        <translation>Arraste arquivos do gerenciador de arquivos para cá</translation>
    </message>
    <message id="Choose Files…">
        <source></source>
        <translation>Escolher arquivos…</translation>
    </message>
    <message id="There are no items in this section">
        <source></source>
        <translation>Não há itens nesta seção</translation>
    </message>
    <message id="No matching items">
        <source></source>
        <translation>Nenhum item correspondente</translation>
    </message>
    <message id="This folder has items, but the current filter hides them.">
        <source></source>
        <translation>Esta pasta tem itens, mas o filtro atual os oculta.</translation>
    </message>
    <message id="Game Title">
        <source></source>
        <translation>Título do jogo</translation>
    </message>
    <message id="Drag to reorder favorites">
        <source></source>
        <translation>Arraste para reordenar os favoritos</translation>
    </message>
    <message id="Move Favorite Up">
        <source></source>
        <translation>Mover favorito para cima</translation>
    </message>
    <message id="Move Favorite Down">
        <source></source>
        <translation>Mover favorito para baixo</translation>
    </message>
    <message id="Folder location was refreshed">
        <source></source>
        <translation>A localização da pasta foi atualizada</translation>
    </message>
    <message id="The folder you were viewing was moved, renamed or deleted on the device. Kestrune now shows the nearest folder that still exists.">
        <source></source>
        <translation>A pasta que você estava vendo foi movida, renomeada ou excluída no dispositivo. O Kestrune agora mostra a pasta mais próxima que ainda existe.</translation>
    </message>
    <message id="Check the folder shown before you continue. No transfer used the old location.">
        <source></source>
        <translation>Confira a pasta exibida antes de continuar. Nenhuma transferência usou o local antigo.</translation>
    </message>
    <message id="Computer went to sleep. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>O computador entrou em suspensão. A nova tentativa começa do início; não é possível retomar por intervalos de bytes.</translation>
    </message>
    <message id="Device found, but no items were returned">
        <source></source>
        <translation>Dispositivo encontrado, mas nenhum item foi retornado</translation>
    </message>
    <message id="Kestrune refreshed storage IDs and repeated the root listing once. The device still returned an empty result.">
        <source></source>
        <translation>O Kestrune atualizou os IDs de armazenamento e repetiu uma vez a listagem da raiz. O dispositivo ainda retornou um resultado vazio.</translation>
    </message>
    <message id="On the Switch, leave DBI MTP, start “Run MTP responder” again, then choose Retry.">
        <source></source>
        <translation>No Switch, saia do DBI MTP, inicie “Run MTP responder” novamente e escolha Tentar novamente.</translation>
    </message>
    <message id="Reopen Settings → Data Management → Copy to a Computer via USB Connection, then choose Retry.">
        <source></source>
        <translation>Abra novamente Configurações → Gerenciamento de dados → Copiar para um computador via conexão USB e escolha Tentar novamente.</translation>
    </message>
    <message id="Unlock the phone, choose USB → File transfer, keep the screen awake, then choose Retry.">
        <source></source>
        <translation>Desbloqueie o telefone, escolha USB → Transferência de arquivos, mantenha a tela ligada e escolha Tentar novamente.</translation>
    </message>
    <message id="Transfer recovery needs an explicit destination">
        <source></source>
        <translation>A recuperação da transferência precisa de um destino explícito</translation>
    </message>
    <message id="This saved transfer has no verified remote parent path, so Kestrune will not retry it at the device root.">
        <source></source>
        <translation>Esta transferência salva não tem um caminho de pasta remota verificado, então o Kestrune não vai repeti-la na raiz do dispositivo.</translation>
    </message>
    <message id="Start a new transfer from the intended folder.">
        <source></source>
        <translation>Inicie uma nova transferência a partir da pasta desejada.</translation>
    </message>
    <message id="Transfer recovery needs the same device">
        <source></source>
        <translation>A recuperação da transferência precisa do mesmo dispositivo</translation>
    </message>
    <message id="Kestrune could not confirm that this is the physical device saved in the transfer journal.">
        <source></source>
        <translation>O Kestrune não conseguiu confirmar que este é o dispositivo físico salvo no registro de transferências.</translation>
    </message>
    <message id="Automatic retry is disabled. Inspect both devices and start a new transfer from the intended source or destination.">
        <source></source>
        <translation>A nova tentativa automática está desativada. Verifique os dois dispositivos e inicie uma nova transferência a partir da origem ou para o destino desejados.</translation>
    </message>
    <message id="Upload recovery needs a verified source">
        <source></source>
        <translation>A recuperação do envio precisa de uma origem verificada</translation>
    </message>
    <message id="“%1” does not have a complete, matching file snapshot in the transfer journal.">
        <source></source>
        <translation>“%1” não tem um instantâneo de arquivo completo e correspondente no registro de transferências.</translation>
    </message>
    <message id="Start a new transfer from the current file. Kestrune will not automatically retry an old or changed source.">
        <source></source>
        <translation>Inicie uma nova transferência a partir do arquivo atual. O Kestrune não repetirá automaticamente uma origem antiga ou alterada.</translation>
    </message>
    <message id="Download recovery needs destination review">
        <source></source>
        <translation>A recuperação do download precisa de revisão do destino</translation>
    </message>
    <message id="“%1” no longer matches the destination state saved in the transfer journal.">
        <source></source>
        <translation>“%1” não corresponde mais ao estado do destino salvo no registro de transferências.</translation>
    </message>
    <message id="Inspect the existing item and start a new download. Kestrune will not overwrite or merge it automatically.">
        <source></source>
        <translation>Verifique o item existente e inicie um novo download. O Kestrune não vai sobrescrevê-lo nem mesclá-lo automaticamente.</translation>
    </message>
    <message id="Interrupted transfer recovered">
        <source></source>
        <translation>Transferência interrompida recuperada</translation>
    </message>
    <message id="Kestrune restored unresolved transfer jobs and marked unfinished items as interrupted.">
        <source></source>
        <translation>O Kestrune restaurou os trabalhos de transferência pendentes e marcou os itens não concluídos como interrompidos.</translation>
    </message>
    <message id="Reconnect the same physical device, inspect the destination, then retry interrupted items from the beginning.">
        <source></source>
        <translation>Reconecte o mesmo dispositivo físico, verifique o destino e repita desde o início os itens interrompidos.</translation>
    </message>
    <message id="Interrupted upload left items on the device">
        <source></source>
        <translation>Um envio interrompido deixou itens no dispositivo</translation>
    </message>
    <message id="Kestrune could not put back or remove “%1” after an interrupted upload.">
        <source></source>
        <translation>O Kestrune não conseguiu restaurar nem remover “%1” após um envio interrompido.</translation>
    </message>
    <message id="Open that folder on the device, keep the version you want and delete the rest before retrying.">
        <source></source>
        <translation>Abra essa pasta no dispositivo, mantenha a versão desejada e exclua o restante antes de tentar novamente.</translation>
    </message>
    <message id="Saved destination moved or disappeared">
        <source></source>
        <translation>O destino salvo foi movido ou desapareceu</translation>
    </message>
    <message id="Kestrune discarded stale MTP handles and could not resolve “%1”.">
        <source></source>
        <translation>O Kestrune descartou identificadores MTP obsoletos e não conseguiu localizar “%1”.</translation>
    </message>
    <message id="Open the destination again from the nearest live folder before retrying. No file was sent to an old handle.">
        <source></source>
        <translation>Abra o destino novamente a partir da pasta existente mais próxima antes de tentar de novo. Nenhum arquivo foi enviado para um identificador antigo.</translation>
    </message>
    <message id="upload files">
        <source></source>
        <translation>enviar arquivos</translation>
    </message>
    <message id="Choose files or folders">
        <source></source>
        <translation>Escolha arquivos ou pastas</translation>
    </message>
    <message id="Upload">
        <source></source>
        <translation>Enviar</translation>
    </message>
    <message id="Upload cancelled">
        <source></source>
        <translation>Envio cancelado</translation>
    </message>
    <message id="Packages sent to DBI. Confirm installation on the console.">
        <source></source>
        <translation>Pacotes enviados ao DBI. Confirme a instalação no console.</translation>
    </message>
    <message id="File uploaded to the device">
        <source></source>
        <translation>Arquivo enviado ao dispositivo</translation>
    </message>
    <message id="Files uploaded to the device">
        <source></source>
        <translation type="vanished">Arquivos enviados ao dispositivo</translation>
    </message>
    <message id="Connect. See. Move.">
        <source></source>
        <translation>Conecte. Veja. Mova.</translation>
    </message>
    <message id="Files over cable, with a clear next step.">
        <source></source>
        <translation>Arquivos pelo cabo, com um próximo passo claro.</translation>
    </message>
    <message id="Device Doctor">
        <source></source>
        <translation>Diagnóstico do dispositivo</translation>
    </message>
    <message id="Open DBI → Run MTP responder">
        <source></source>
        <translation>Abra o DBI → Run MTP responder</translation>
    </message>
    <message id="Switch Media">
        <source></source>
        <translation>Mídia do Switch</translation>
    </message>
    <message id="Settings → Data Management → Copy via USB">
        <source></source>
        <translation>Configurações → Gerenciamento de dados → Copiar via USB</translation>
    </message>
    <message id="USB → File transfer">
        <source></source>
        <translation>USB → Transferência de arquivos</translation>
    </message>
    <message id="Passed">
        <source></source>
        <translation>Aprovado</translation>
    </message>
    <message id="In progress">
        <source></source>
        <translation>Em andamento</translation>
    </message>
    <message id="Not reached">
        <source></source>
        <translation>Não alcançado</translation>
    </message>
    <message id="Device connection is ready">
        <source></source>
        <translation>A conexão com o dispositivo está pronta</translation>
    </message>
    <message id="USB, MTP, storage enumeration, and the first folder all completed successfully.">
        <source></source>
        <translation>USB, MTP, a enumeração de armazenamentos e a primeira pasta foram concluídos com sucesso.</translation>
    </message>
    <message id="Waiting for a compatible device">
        <source></source>
        <translation>Aguardando um dispositivo compatível</translation>
    </message>
    <message id="Connect with a data cable. On Android choose File transfer; on Switch start the matching USB or DBI MTP mode.">
        <source></source>
        <translation>Conecte com um cabo de dados. No Android escolha Transferência de arquivos; no Switch inicie o modo USB ou DBI MTP correspondente.</translation>
    </message>
    <message id="%1 profile · %2 storages">
        <source></source>
        <translation type="vanished">perfil %1 · %2 armazenamentos</translation>
    </message>
    <message id="Take Over USB and Retry">
        <source></source>
        <translation>Assumir o USB e tentar novamente</translation>
    </message>
    <message id="Diagnostics copied to the clipboard">
        <source></source>
        <translation>Diagnóstico copiado para a área de transferência</translation>
    </message>
    <message id="Could not copy the diagnostics; see the log">
        <source></source>
        <translation>Não foi possível copiar o diagnóstico; veja o log</translation>
    </message>
    <message id="See where the USB and MTP connection needs attention.">
        <source></source>
        <translation>Veja onde a conexão USB e MTP precisa de atenção.</translation>
    </message>
    <message id="Copy Diagnostics">
        <source></source>
        <translation>Copiar diagnóstico</translation>
    </message>
    <message id="Open Logs">
        <source></source>
        <translation>Abrir logs</translation>
    </message>
    <message id="Status">
        <source></source>
        <translation>Status</translation>
    </message>
    <message id="More Actions">
        <source></source>
        <translation>Mais ações</translation>
    </message>
    <message id="Kestrune">
        <source></source>
        <translation>Kestrune</translation>
    </message>
    <message id="Open Parent Folder">
        <source></source>
        <translation>Abrir pasta superior</translation>
    </message>
    <message id="Expanded">
        <source></source>
        <translation>Expandido</translation>
    </message>
    <message id="Collapsed">
        <source></source>
        <translation>Recolhido</translation>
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
        <translation>Nenhum dispositivo conectado</translation>
    </message>
    <message id="the device is still sending the data of an earlier transfer after every reset. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>o dispositivo continua enviando os dados de uma transferência anterior após cada redefinição. Reinicie o modo MTP do console (saia dele e inicie-o de novo) e depois conecte novamente.</translation>
    </message>
    <message id="Disconnect and reconnect the device, then try again.">
        <source></source>
        <translation>Desconecte e reconecte o dispositivo e tente novamente.</translation>
    </message>
    <message id="The device does not offer this over MTP.">
        <source></source>
        <translation>O dispositivo não oferece isso por MTP.</translation>
    </message>
    <message id="The item was moved or deleted on the device. Refresh the folder and try again.">
        <source></source>
        <translation>O item foi movido ou excluído no dispositivo. Atualize a pasta e tente novamente.</translation>
    </message>
    <message id="The folder was moved or deleted on the device. Go back to a folder that still exists and try again.">
        <source></source>
        <translation>A pasta foi movida ou excluída no dispositivo. Volte para uma pasta que ainda exista e tente novamente.</translation>
    </message>
    <message id="Free some space on the device, then try again.">
        <source></source>
        <translation>Libere espaço no dispositivo e tente novamente.</translation>
    </message>
    <message id="Nothing can be written to this storage. Choose another storage.">
        <source></source>
        <translation>Nada pode ser gravado neste armazenamento. Escolha outro armazenamento.</translation>
    </message>
    <message id="The device does not allow this change.">
        <source></source>
        <translation>O dispositivo não permite esta alteração.</translation>
    </message>
    <message id="Wait until the device has finished what it is doing, then try again.">
        <source></source>
        <translation>Aguarde o dispositivo terminar o que está fazendo e tente novamente.</translation>
    </message>
    <message id="The device refused the name. Use a shorter name without the characters %1, then try again.">
        <source></source>
        <translation>O dispositivo recusou o nome. Use um nome mais curto sem os caracteres %1 e tente novamente.</translation>
    </message>
    <message id="Refresh the folder and try again.">
        <source></source>
        <translation>Atualize a pasta e tente novamente.</translation>
    </message>
    <message id="The device gave no reason; a name that is too long or that uses the characters %1 often causes this. Use a shorter, simpler name, then try again.">
        <source></source>
        <translation>O dispositivo não informou o motivo; um nome longo demais ou com os caracteres %1 costuma causar isso. Use um nome mais curto e simples e tente novamente.</translation>
    </message>
    <message id="Try again; if it keeps failing, disconnect and reconnect the device.">
        <source></source>
        <translation>Tente novamente; se continuar falhando, desconecte e reconecte o dispositivo.</translation>
    </message>
    <message id="The name “%1” is too long for the console. Use a shorter name, then try again.">
        <source></source>
        <translation>O nome “%1” é longo demais para o console. Use um nome mais curto e tente novamente.</translation>
    </message>
    <message id="a control character">
        <source></source>
        <translation>um caractere de controle</translation>
    </message>
    <message id="The console does not allow %1 in a name, so “%2” cannot be used. Use a name without the characters %3, then try again.">
        <source></source>
        <translation>O console não aceita %1 em um nome, então “%2” não pode ser usado. Use um nome sem os caracteres %3 e tente novamente.</translation>
    </message>
    <message id="1 item">
        <source></source>
        <translation type="vanished">1 item</translation>
    </message>
    <message id="Transfer cancelled">
        <source></source>
        <translation>Transferência cancelada</translation>
    </message>
    <message id="Unavailable">
        <source></source>
        <translation>Indisponível</translation>
    </message>
    <message id="The package does not contain the expected Title ID %1.">
        <source></source>
        <translation>O pacote não contém o Title ID esperado %1.</translation>
    </message>
    <message id="The package manifest is invalid: %1">
        <source></source>
        <translation>O manifesto do pacote é inválido: %1</translation>
    </message>
    <message id="The package contains an unsafe path: %1">
        <source></source>
        <translation>O pacote contém um caminho inseguro: %1</translation>
    </message>
    <message id="The package contains an undeclared file: %1">
        <source></source>
        <translation>O pacote contém um arquivo não declarado: %1</translation>
    </message>
    <message id="The manifest hash does not match %1.">
        <source></source>
        <translation>O hash do manifesto não corresponde a %1.</translation>
    </message>
    <message id="The manifest file entry does not match %1.">
        <source></source>
        <translation>A entrada de arquivo do manifesto não corresponde a %1.</translation>
    </message>
    <message id="The package does not support game version %1.">
        <source></source>
        <translation>O pacote não é compatível com a versão do jogo %1.</translation>
    </message>
    <message id="The package does not contain any translation files.">
        <source></source>
        <translation>O pacote não contém arquivos de tradução.</translation>
    </message>
    <message id="Compatible with game version %1.">
        <source></source>
        <translation>Compatível com a versão do jogo %1.</translation>
    </message>
    <message id="Game version could not be confirmed from the connected device or package metadata.">
        <source></source>
        <translation>Não foi possível confirmar a versão do jogo pelo dispositivo conectado nem pelos metadados do pacote.</translation>
    </message>
    <message id="The managed translation recovery record is invalid and was left untouched.">
        <source></source>
        <translation>O registro de recuperação das traduções gerenciadas é inválido e foi mantido intacto.</translation>
    </message>
    <message id="Kestrune refused to change content it does not own: %1">
        <source></source>
        <translation>O Kestrune se recusou a alterar um conteúdo que não é dele: %1</translation>
    </message>
    <message id="The rollback backup is missing for %1.">
        <source></source>
        <translation>Está faltando o backup para reverter %1.</translation>
    </message>
    <message id="The destination changed after the preview: %1">
        <source></source>
        <translation>O destino mudou depois da pré-visualização: %1</translation>
    </message>
    <message id="Kestrune cannot manage translation files until the Switch serial number is confirmed.">
        <source></source>
        <translation>O Kestrune não pode gerenciar arquivos de tradução até que o número de série do Switch seja confirmado.</translation>
    </message>
    <message id="The Switch session or destination changed after the preview. Prepare a new preview.">
        <source></source>
        <translation>A sessão do Switch ou o destino mudou depois da pré-visualização. Prepare uma nova pré-visualização.</translation>
    </message>
    <message id="The selected package changed after the preview. Prepare a new preview.">
        <source></source>
        <translation>O pacote selecionado mudou depois da pré-visualização. Prepare uma nova pré-visualização.</translation>
    </message>
    <message id="The preview contains files owned by another package. Resolve those conflicts before installing.">
        <source></source>
        <translation>A pré-visualização contém arquivos de outro pacote. Resolva esses conflitos antes de instalar.</translation>
    </message>
    <message id="Kestrune could not save the managed translation recovery record. Inspect the operation status before retrying.">
        <source></source>
        <translation>O Kestrune não conseguiu salvar o registro de recuperação das traduções gerenciadas. Verifique o status da operação antes de tentar novamente.</translation>
    </message>
    <message id="The managed translation record is missing on this device.">
        <source></source>
        <translation>O registro da tradução gerenciada não existe neste dispositivo.</translation>
    </message>
    <message id="ambiguous destination">
        <source></source>
        <translation>destino ambíguo</translation>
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
        <translation>Buscar no dispositivo</translation>
    </message>
    <message id="Clear Search">
        <source></source>
        <translation>Limpar busca</translation>
    </message>
    <message id="Search the entire device">
        <source></source>
        <translation>Buscar em todo o dispositivo</translation>
    </message>
    <message id="Search scope">
        <source></source>
        <translation>Escopo da busca</translation>
    </message>
    <message id="Search every storage">
        <source></source>
        <translation>Buscar em todos os armazenamentos</translation>
    </message>
    <message id="Enter a search term. Kestrune searches folders directly over MTP.">
        <source></source>
        <translation>Digite um termo de busca. O Kestrune busca pastas diretamente via MTP.</translation>
    </message>
    <message id="The device reports folders nested more than 255 levels deep, so the search stopped.">
        <source></source>
        <translation>O dispositivo informa pastas aninhadas com mais de 255 níveis de profundidade, então a busca parou.</translation>
    </message>
    <message id="This file is too large to preview. Download it instead.">
        <source></source>
        <translation>Este arquivo é grande demais para a pré-visualização. Baixe-o.</translation>
    </message>
    <message id="File">
        <source></source>
        <translation>Arquivo</translation>
    </message>
    <message id="Created">
        <source></source>
        <translation>Criado</translation>
    </message>
    <message id="Modified">
        <source></source>
        <translation>Modificado</translation>
    </message>
    <message id="Choose a Wi-Fi transfer folder">
        <source></source>
        <translation>Escolha uma pasta para a transferência por Wi-Fi</translation>
    </message>
    <message id="Share Folder">
        <source></source>
        <translation>Compartilhar pasta</translation>
    </message>
    <message id="The Wi-Fi portal stopped after being idle. Start it again to transfer.">
        <source></source>
        <translation>O portal Wi-Fi parou por inatividade. Inicie-o novamente para transferir.</translation>
    </message>
    <message id="Starting local portal…">
        <source></source>
        <translation>Iniciando o portal local…</translation>
    </message>
    <message id="Ready on local network">
        <source></source>
        <translation>Pronto na rede local</translation>
    </message>
    <message id="Stopped">
        <source></source>
        <translation>Parado</translation>
    </message>
    <message id="%1 files transferred">
        <source></source>
        <translation type="vanished">%1 arquivos transferidos</translation>
    </message>
    <message id="Open Shared Folder">
        <source></source>
        <translation>Abrir pasta compartilhada</translation>
    </message>
    <message id="Stop">
        <source></source>
        <translation>Parar</translation>
    </message>
    <message id="Copied">
        <source></source>
        <translation>Copiado</translation>
    </message>
    <message id="Copy Address">
        <source></source>
        <translation>Copiar endereço</translation>
    </message>
    <message id="Open the address in a browser on the other device.">
        <source></source>
        <translation>Abra o endereço em um navegador no outro dispositivo.</translation>
    </message>
    <message id="Choose files to send, or tap a listed file to download it.">
        <source></source>
        <translation>Escolha arquivos para enviar ou toque em um arquivo da lista para baixá-lo.</translation>
    </message>
    <message id="Stop the portal when you are finished.">
        <source></source>
        <translation>Pare o portal quando terminar.</translation>
    </message>
    <message id="Wi-Fi Transfer">
        <source></source>
        <translation>Transferência por Wi-Fi</translation>
    </message>
    <message id="Use any phone or computer browser on the same local network.">
        <source></source>
        <translation>Use o navegador de qualquer celular ou computador na mesma rede local.</translation>
    </message>
    <message id="Start a private local portal">
        <source></source>
        <translation>Inicie um portal local privado</translation>
    </message>
    <message id="Choose a folder on this computer. Kestrune creates a random address that works only while this window and the app remain open.">
        <source></source>
        <translation>Escolha uma pasta neste computador. O Kestrune cria um endereço aleatório que só funciona enquanto esta janela e o app estiverem abertos.</translation>
    </message>
    <message id="Choose Folder and Start">
        <source></source>
        <translation>Escolher pasta e iniciar</translation>
    </message>
    <message id="Transfer files on this local network. Keep Kestrune open.">
        <source></source>
        <translation>Transfira arquivos nesta rede local. Mantenha o Kestrune aberto.</translation>
    </message>
    <message id="Select files to send to this computer">
        <source></source>
        <translation>Selecione arquivos para enviar a este computador</translation>
    </message>
    <message id="Choose files">
        <source></source>
        <translation>Escolher arquivos</translation>
    </message>
    <message id="Files from this computer">
        <source></source>
        <translation>Arquivos deste computador</translation>
    </message>
    <message id="No files yet">
        <source></source>
        <translation>Nenhum arquivo ainda</translation>
    </message>
    <message id="share the folder">
        <source></source>
        <translation>compartilhar a pasta</translation>
    </message>
    <message id="Transfer from local automation?">
        <source></source>
        <translation>Transferir a partir da automação local?</translation>
    </message>
    <message id="Review this request before Kestrune writes to the connected Switch.">
        <source></source>
        <translation>Revise esta solicitação antes que o Kestrune grave no Switch conectado.</translation>
    </message>
    <message id="Source">
        <source></source>
        <translation>Origem</translation>
    </message>
    <message id="Kind">
        <source></source>
        <translation>Tipo</translation>
    </message>
    <message id="DBI save storage is not available">
        <source></source>
        <translation>O armazenamento de saves do DBI não está disponível</translation>
    </message>
    <message id="Save backup could not be prepared">
        <source></source>
        <translation>Não foi possível preparar o backup dos saves</translation>
    </message>
    <message id="A capture storage is not available on this device.">
        <source></source>
        <translation>Este dispositivo não tem um armazenamento de capturas.</translation>
    </message>
    <message id="Backup All Saves">
        <source></source>
        <translation>Backup de todos os saves</translation>
    </message>
    <message id="Back Up Here">
        <source></source>
        <translation>Fazer backup aqui</translation>
    </message>
    <message id="Scanning saves…">
        <source></source>
        <translation>Procurando saves…</translation>
    </message>
    <message id="No saves found">
        <source></source>
        <translation>Nenhum save encontrado</translation>
    </message>
    <message id="Save backup created">
        <source></source>
        <translation>Backup dos saves criado</translation>
    </message>
    <message id="Import New Captures">
        <source></source>
        <translation>Importar novas capturas</translation>
    </message>
    <message id="Import Here">
        <source></source>
        <translation>Importar aqui</translation>
    </message>
    <message id="Scanning captures…">
        <source></source>
        <translation>Procurando capturas…</translation>
    </message>
    <message id="The device connection changed. Prepare the operation again.">
        <source></source>
        <translation>A conexão do dispositivo mudou. Prepare a operação novamente.</translation>
    </message>
    <message id="No new captures found">
        <source></source>
        <translation>Nenhuma captura nova encontrada</translation>
    </message>
    <message id="1 new capture imported">
        <source></source>
        <translation type="vanished">1 nova captura importada</translation>
    </message>
    <message id="%1 new captures imported">
        <source></source>
        <translation type="vanished">%1 novas capturas importadas</translation>
    </message>
    <message id="New">
        <source></source>
        <translation>Novas</translation>
    </message>
    <message id="Already imported">
        <source></source>
        <translation>Já importadas</translation>
    </message>
    <message id="Conflicts">
        <source></source>
        <translation>Conflitos</translation>
    </message>
    <message id="Metadata uncertain">
        <source></source>
        <translation>Metadados incertos</translation>
    </message>
    <message id="Import %1 Files">
        <source></source>
        <translation type="vanished">Importar %1 arquivos</translation>
    </message>
    <message id="Conflicts will be kept as separate files. Existing files are never overwritten silently.">
        <source></source>
        <translation>Os conflitos são mantidos como arquivos separados. Arquivos existentes nunca são substituídos sem aviso.</translation>
    </message>
    <message id="Verified local backup">
        <source></source>
        <translation>Backup local verificado</translation>
    </message>
    <message id="Backup needs attention">
        <source></source>
        <translation>O backup precisa de atenção</translation>
    </message>
    <message id="Legacy or unverified manifest">
        <source></source>
        <translation>Manifesto antigo ou não verificado</translation>
    </message>
    <message id="Missing">
        <source></source>
        <translation>Ausentes</translation>
    </message>
    <message id="Changed">
        <source></source>
        <translation>Alterados</translation>
    </message>
    <message id="Extra">
        <source></source>
        <translation>Extras</translation>
    </message>
    <message id="Incomplete">
        <source></source>
        <translation>Incompletos</translation>
    </message>
    <message id="Unreadable">
        <source></source>
        <translation>Ilegíveis</translation>
    </message>
    <message id="Import Preview">
        <source></source>
        <translation>Prévia da importação</translation>
    </message>
    <message id="Review what Kestrune found before writing files to this computer.">
        <source></source>
        <translation>Revise o que o Kestrune encontrou antes de gravar arquivos neste computador.</translation>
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
        <translation>Armazenamento</translation>
    </message>
    <message id="Scope">
        <source></source>
        <translation>Escopo</translation>
    </message>
    <message id="Replacements">
        <source></source>
        <translation>Substituições</translation>
    </message>
    <message id="%1 files · %2 bytes">
        <source></source>
        <translation>%1 arquivos · %2 bytes</translation>
    </message>
    <message id="Matching files may be replaced. Kestrune will check the source and destination again before queueing.">
        <source></source>
        <translation>Arquivos correspondentes podem ser substituídos. O Kestrune verificará a origem e o destino novamente antes de colocá-los na fila.</translation>
    </message>
    <message id="Transfer">
        <source></source>
        <translation>Transferir</translation>
    </message>
    <message id="Translation files were copied to the Switch. Restart the game.">
        <source></source>
        <translation>Os arquivos de tradução foram copiados para o Switch. Reinicie o jogo.</translation>
    </message>
    <message id="Base game">
        <source></source>
        <translation>Jogo base</translation>
    </message>
    <message id="Update">
        <source></source>
        <translation>Atualização</translation>
    </message>
    <message id="DLC">
        <source></source>
        <translation>DLC</translation>
    </message>
    <message id="Unclassified">
        <source></source>
        <translation>Sem classificação</translation>
    </message>
    <message id="DBI did not expose a writable install destination.">
        <source></source>
        <translation>O DBI não ofereceu um destino de instalação gravável.</translation>
    </message>
    <message id="Possible duplicate packages">
        <source></source>
        <translation>Possíveis pacotes duplicados</translation>
    </message>
    <message id="%1 files have the same name and byte size as “%2”.">
        <source></source>
        <translation type="vanished">%1 arquivos têm o mesmo nome e tamanho em bytes que “%2”.</translation>
    </message>
    <message id="Keep one verified copy unless these are intentionally different builds. DBI may otherwise receive the same package more than once.">
        <source></source>
        <translation>Mantenha uma cópia verificada, a menos que sejam compilações diferentes de propósito. Caso contrário, o DBI pode receber o mesmo pacote mais de uma vez.</translation>
    </message>
    <message id="Base package is not in this set">
        <source></source>
        <translation>O pacote base não está neste conjunto</translation>
    </message>
    <message id="%1 contains an update or DLC without a base package.">
        <source></source>
        <translation>%1 contém uma atualização ou DLC sem pacote base.</translation>
    </message>
    <message id="This is valid only when the base game is already installed. Check the title on the Switch before sending.">
        <source></source>
        <translation>Só é válido se o jogo base já estiver instalado. Verifique o título no Switch antes de enviar.</translation>
    </message>
    <message id="Multiple %1 packages">
        <source></source>
        <translation>Vários pacotes do tipo %1</translation>
    </message>
    <message id="%1 contains %2 candidates of the same type.">
        <source></source>
        <translation type="vanished">%1 contém %2 candidatos do mesmo tipo.</translation>
    </message>
    <message id="Keep only the intended version, or verify every package in DBI before confirming installation.">
        <source></source>
        <translation>Mantenha apenas a versão desejada ou verifique cada pacote no DBI antes de confirmar a instalação.</translation>
    </message>
    <message id="Package type could not be confirmed">
        <source></source>
        <translation>Não foi possível confirmar o tipo do pacote</translation>
    </message>
    <message id="Kestrune classified %1 package(s) in %2 as unknown.">
        <source></source>
        <translation type="vanished">O Kestrune classificou %1 pacote(s) em %2 como desconhecidos.</translation>
    </message>
    <message id="Use filenames containing a title ID and Base, Update, or DLC, then confirm the role in DBI.">
        <source></source>
        <translation>Use nomes de arquivo com um ID de título e Base, Update ou DLC e confirme a função no DBI.</translation>
    </message>
    <message id="Several title groups selected">
        <source></source>
        <translation>Vários grupos de títulos selecionados</translation>
    </message>
    <message id="Kestrune found %1 related package groups.">
        <source></source>
        <translation type="vanished">O Kestrune encontrou %1 grupos de pacotes relacionados.</translation>
    </message>
    <message id="They will be sent sequentially. Review each group and confirm the result on the console.">
        <source></source>
        <translation>Eles serão enviados em sequência. Revise cada grupo e confirme o resultado no console.</translation>
    </message>
    <message id="The device returned an invalid or oversized folder tree. Cleanup was stopped.">
        <source></source>
        <translation>O dispositivo retornou uma árvore de pastas inválida ou grande demais. A limpeza foi interrompida.</translation>
    </message>
    <message id="The source or device changed. Prepare the operation again.">
        <source></source>
        <translation>A origem ou o dispositivo mudou. Prepare a operação novamente.</translation>
    </message>
    <message id="DBI install storage is not available">
        <source></source>
        <translation>O armazenamento de instalação do DBI não está disponível</translation>
    </message>
    <message id="Choose Nintendo Switch packages">
        <source></source>
        <translation>Escolha pacotes do Nintendo Switch</translation>
    </message>
    <message id="Nintendo Switch packages">
        <source></source>
        <translation>Pacotes do Nintendo Switch</translation>
    </message>
    <message id="Remove %1 macOS metadata files?">
        <source></source>
        <translation type="vanished">Remover %1 arquivos de metadados do macOS?</translation>
    </message>
    <message id="Folder: %1&#10;Total size: %2&#10;Only the listed ._* and .DS_Store files will be removed, including those in subfolders. They contain macOS metadata. Deletion cannot be undone.">
        <source></source>
        <translation>Pasta: %1
Tamanho total: %2
Somente os arquivos ._* e .DS_Store listados serão removidos, incluindo os das subpastas. Eles contêm metadados do macOS. A exclusão não pode ser desfeita.</translation>
    </message>
    <message id="Companion files without a matching original: %1. Copying may have been incomplete; cleanup will not restore missing originals.">
        <source></source>
        <translation>Arquivos complementares sem original correspondente: %1. A cópia pode ter ficado incompleta; a limpeza não restaurará os originais ausentes.</translation>
    </message>
    <message id="Original missing">
        <source></source>
        <translation>Original ausente</translation>
    </message>
    <message id="Remove %1 files">
        <source></source>
        <translation type="vanished">Remover %1 arquivos</translation>
    </message>
    <message id="Searching for macOS metadata in %1…">
        <source></source>
        <translation>Procurando metadados do macOS em %1…</translation>
    </message>
    <message id="No macOS metadata files found in %1.">
        <source></source>
        <translation>Nenhum arquivo de metadados do macOS encontrado em %1.</translation>
    </message>
    <message id="Removing macOS metadata: %1 of %2…">
        <source></source>
        <translation>Removendo metadados do macOS: %1 de %2…</translation>
    </message>
    <message id="Removed %1 macOS metadata files.">
        <source></source>
        <translation type="vanished">%1 arquivos de metadados do macOS removidos.</translation>
    </message>
    <message id="This destination does not have enough reported free space.">
        <source></source>
        <translation>Este destino não informa espaço livre suficiente.</translation>
    </message>
    <message id="Kestrune sends the packages to DBI; DBI performs the installation on the console. Compressed NSZ/XCZ packages may require more working space than their file size.">
        <source></source>
        <translation>O Kestrune envia os pacotes ao DBI; o DBI faz a instalação no console. Pacotes compactados NSZ/XCZ podem exigir mais espaço de trabalho do que o tamanho do arquivo.</translation>
    </message>
    <message id="%1 — %2 free">
        <source></source>
        <translation>%1 — %2 livres</translation>
    </message>
    <message id="Send Packages to DBI">
        <source></source>
        <translation>Enviar pacotes ao DBI</translation>
    </message>
    <message id="Choose the destination before Kestrune starts the transfer.">
        <source></source>
        <translation>Escolha o destino antes que o Kestrune inicie a transferência.</translation>
    </message>
    <message id="Packages">
        <source></source>
        <translation>Pacotes</translation>
    </message>
    <message id="Total">
        <source></source>
        <translation>Total</translation>
    </message>
    <message id="DBI destination">
        <source></source>
        <translation>Destino do DBI</translation>
    </message>
    <message id="Send to DBI">
        <source></source>
        <translation>Enviar ao DBI</translation>
    </message>
    <message id="Files to remove">
        <source></source>
        <translation>Arquivos a remover</translation>
    </message>
    <message id="Inspect save backup">
        <source></source>
        <translation>Inspecionar backup de saves</translation>
    </message>
    <message id="Check the recorded local files without changing them.">
        <source></source>
        <translation>Verifique os arquivos locais registrados sem alterá-los.</translation>
    </message>
    <message id="Choose folder…">
        <source></source>
        <translation>Escolher pasta…</translation>
    </message>
    <message id="Choose a backup folder to inspect its manifest and exact file inventory.">
        <source></source>
        <translation>Escolha uma pasta de backup para inspecionar o manifesto e o inventário exato de arquivos.</translation>
    </message>
    <message id="Reading destination preview…">
        <source></source>
        <translation>Lendo a prévia do destino…</translation>
    </message>
    <message id="Inspect">
        <source></source>
        <translation>Inspecionar</translation>
    </message>
    <message id="Backup inspection failed">
        <source></source>
        <translation>Falha ao inspecionar o backup</translation>
    </message>
    <message id="Update service is not configured for this build.">
        <source></source>
        <translation>O serviço de atualizações não está configurado para esta compilação.</translation>
    </message>
    <message id="The update service returned an invalid response.">
        <source></source>
        <translation>O serviço de atualizações retornou uma resposta inválida.</translation>
    </message>
    <message id="The update manifest is unexpectedly large.">
        <source></source>
        <translation>O manifesto de atualização é inesperadamente grande.</translation>
    </message>
    <message id="The update manifest is invalid.">
        <source></source>
        <translation>O manifesto de atualização é inválido.</translation>
    </message>
    <message id="The update link is not from the configured release host.">
        <source></source>
        <translation>O link de atualização não é do servidor de versões configurado.</translation>
    </message>
    <message id="This build's version cannot be compared with the release feed.">
        <source></source>
        <translation>A versão desta compilação não pode ser comparada com o feed de versões.</translation>
    </message>
    <message id="Download size: %1. The file opens in your browser.">
        <source></source>
        <translation>Tamanho do download: %1. O arquivo abre no seu navegador.</translation>
    </message>
    <message id="Version %1 is available">
        <source></source>
        <translation>A versão %1 está disponível</translation>
    </message>
    <message id="Update channel: Stable">
        <source></source>
        <translation>Canal de atualizações: estável</translation>
    </message>
    <message id="Update channel: Beta">
        <source></source>
        <translation>Canal de atualizações: beta</translation>
    </message>
    <message id="Update service not configured">
        <source></source>
        <translation>Serviço de atualizações não configurado</translation>
    </message>
    <message id="A production release host must be configured before public distribution.">
        <source></source>
        <translation>É preciso configurar um servidor de versões de produção antes da distribuição pública.</translation>
    </message>
    <message id="You’re up to date">
        <source></source>
        <translation>Você está com a versão mais recente</translation>
    </message>
    <message id="The configured release feed lists version %1 as the latest available version.">
        <source></source>
        <translation>O feed de versões configurado lista a versão %1 como a mais recente disponível.</translation>
    </message>
    <message id="This build is newer than the published release">
        <source></source>
        <translation>Esta compilação é mais recente que a versão publicada</translation>
    </message>
    <message id="The update feed currently lists %1 (%2); this installed build is newer.">
        <source></source>
        <translation>O feed de atualizações lista atualmente %1 (%2); esta compilação instalada é mais recente.</translation>
    </message>
    <message id="Could not check for updates">
        <source></source>
        <translation>Não foi possível verificar atualizações</translation>
    </message>
    <message id="Check for Updates…">
        <source></source>
        <translation>Verificar atualizações…</translation>
    </message>
    <message id="Connect Switch in DBI and keep the SD Card storage available.">
        <source></source>
        <translation>Conecte o Switch no DBI e mantenha o armazenamento do cartão SD disponível.</translation>
    </message>
    <message id="The recorded Switch storage is unavailable or ambiguous. Reconnect the same SD Card before recovering this translation.">
        <source></source>
        <translation>O armazenamento do Switch registrado está indisponível ou ambíguo. Reconecte o mesmo cartão SD antes de recuperar esta tradução.</translation>
    </message>
    <message id="Reading operation status">
        <source></source>
        <translation>Lendo o status da operação</translation>
    </message>
    <message id="Managed translation operation completed.">
        <source></source>
        <translation>Operação de tradução gerenciada concluída.</translation>
    </message>
    <message id="SWITCH HUB">
        <source></source>
        <translation>CENTRAL SWITCH</translation>
    </message>
    <message id="Translations">
        <source></source>
        <translation>Traduções</translation>
    </message>
    <message id="Switch Wiki">
        <source></source>
        <translation>Wiki do Switch</translation>
    </message>
    <message id="Game Library">
        <source></source>
        <translation>Biblioteca de jogos</translation>
    </message>
    <message id="Installed games reported by DBI MTP">
        <source></source>
        <translation>Jogos instalados informados pelo DBI MTP</translation>
    </message>
    <message id="Search installed games">
        <source></source>
        <translation>Pesquisar jogos instalados</translation>
    </message>
    <message id="Clear search">
        <source></source>
        <translation>Limpar pesquisa</translation>
    </message>
    <message id="%1 games">
        <source></source>
        <translation type="vanished">%1 jogos</translation>
    </message>
    <message id="Sort games">
        <source></source>
        <translation>Ordenar jogos</translation>
    </message>
    <message id="Title">
        <source></source>
        <translation>Título</translation>
    </message>
    <message id="Recently changed">
        <source></source>
        <translation>Alterados recentemente</translation>
    </message>
    <message id="Reading installed games…">
        <source></source>
        <translation>Lendo jogos instalados…</translation>
    </message>
    <message id="No installed games found">
        <source></source>
        <translation>Nenhum jogo instalado encontrado</translation>
    </message>
    <message id="Run Kestrune Sync from Homebrew Menu, then restart DBI MTP. Kestrune will show installed games, play time, launch count, and cover art.">
        <source></source>
        <translation>Execute o Kestrune Sync pelo Homebrew Menu e reinicie o DBI MTP. O Kestrune mostrará os jogos instalados, o tempo de jogo, o número de inicializações e as capas.</translation>
    </message>
    <message id="DBI did not return any game folders. Refresh the library or restart the MTP responder.">
        <source></source>
        <translation>O DBI não retornou nenhuma pasta de jogo. Atualize a biblioteca ou reinicie o serviço MTP.</translation>
    </message>
    <message id="No matching games">
        <source></source>
        <translation>Nenhum jogo corresponde</translation>
    </message>
    <message id="Try another title or clear the search field.">
        <source></source>
        <translation>Tente outro título ou limpe o campo de pesquisa.</translation>
    </message>
    <message id="CONNECTED LIBRARY">
        <source></source>
        <translation>BIBLIOTECA CONECTADA</translation>
    </message>
    <message id="Games reported by DBI">
        <source></source>
        <translation>Jogos informados pelo DBI</translation>
    </message>
    <message id="Browse game folders returned by DBI MTP. Optional Kestrune Sync metadata adds play time, launch count, and cover art.">
        <source></source>
        <translation>Navegue pelas pastas de jogos retornadas pelo DBI MTP. Os metadados opcionais do Kestrune Sync adicionam tempo de jogo, número de inicializações e capas.</translation>
    </message>
    <message id="Installed games">
        <source></source>
        <translation>Jogos instalados</translation>
    </message>
    <message id="Combined exports">
        <source></source>
        <translation>Exportações no total</translation>
    </message>
    <message id="Play time">
        <source></source>
        <translation>Tempo de jogo</translation>
    </message>
    <message id="Installed">
        <source></source>
        <translation>Instalado</translation>
    </message>
    <message id="%1 launches">
        <source></source>
        <translation type="vanished">%1 inicializações</translation>
    </message>
    <message id="Open game details">
        <source></source>
        <translation>Abrir detalhes do jogo</translation>
    </message>
    <message id="Games">
        <source></source>
        <translation>Jogos</translation>
    </message>
    <message id="General">
        <source></source>
        <translation>Geral</translation>
    </message>
    <message id="Appearance">
        <source></source>
        <translation>Aparência</translation>
    </message>
    <message id="Agent Access">
        <source></source>
        <translation>Acesso de agentes</translation>
    </message>
    <message id="Feedback">
        <source></source>
        <translation>Feedback</translation>
    </message>
    <message id="About">
        <source></source>
        <translation>Sobre</translation>
    </message>
    <message id="Set the language and device discovery behavior.">
        <source></source>
        <translation>Defina o idioma e o comportamento ao detectar dispositivos.</translation>
    </message>
    <message id="Preferences">
        <source></source>
        <translation>Preferências</translation>
    </message>
    <message id="These settings apply immediately.">
        <source></source>
        <translation>Essas configurações são aplicadas imediatamente.</translation>
    </message>
    <message id="Language">
        <source></source>
        <translation>Idioma</translation>
    </message>
    <message id="Choose the app language or follow the system setting.">
        <source></source>
        <translation>Escolha o idioma do app ou siga a configuração do sistema.</translation>
    </message>
    <message id="Automatic connection">
        <source></source>
        <translation>Conexão automática</translation>
    </message>
    <message id="Connect when a compatible MTP device is discovered.">
        <source></source>
        <translation>Conectar quando um dispositivo MTP compatível for detectado.</translation>
    </message>
    <message id="Connect to discovered devices automatically">
        <source></source>
        <translation>Conectar automaticamente aos dispositivos detectados</translation>
    </message>
    <message id="Search index">
        <source></source>
        <translation>Índice de pesquisa</translation>
    </message>
    <message id="Delete the saved index. Kestrune will rebuild it during the next search.">
        <source></source>
        <translation>Exclua o índice salvo. O Kestrune o recriará na próxima pesquisa.</translation>
    </message>
    <message id="Rebuild Search Index">
        <source></source>
        <translation>Recriar índice de pesquisa</translation>
    </message>
    <message id="The search index will be rebuilt during the next search.">
        <source></source>
        <translation>O índice de pesquisa será recriado na próxima pesquisa.</translation>
    </message>
    <message id="Choose how Kestrune looks on this computer.">
        <source></source>
        <translation>Escolha a aparência do Kestrune neste computador.</translation>
    </message>
    <message id="Theme">
        <source></source>
        <translation>Tema</translation>
    </message>
    <message id="Use the system appearance or keep one theme.">
        <source></source>
        <translation>Use a aparência do sistema ou mantenha um tema fixo.</translation>
    </message>
    <message id="Interface theme">
        <source></source>
        <translation>Tema da interface</translation>
    </message>
    <message id="The system option follows your desktop's light or dark setting.">
        <source></source>
        <translation>A opção do sistema segue a configuração clara ou escura da sua área de trabalho.</translation>
    </message>
    <message id="Text size">
        <source></source>
        <translation>Tamanho do texto</translation>
    </message>
    <message id="Make text and controls more comfortable to read.">
        <source></source>
        <translation>Deixe o texto e os controles mais confortáveis de ler.</translation>
    </message>
    <message id="Launches">
        <source></source>
        <translation>Inicializações</translation>
    </message>
    <message id="Last played">
        <source></source>
        <translation>Última vez jogado</translation>
    </message>
    <message id="INSTALLED">
        <source></source>
        <translation>INSTALADO</translation>
    </message>
    <message id="Statistics and artwork were read from the Kestrune Sync snapshot on this device.">
        <source></source>
        <translation>As estatísticas e a capa foram lidas do instantâneo do Kestrune Sync neste dispositivo.</translation>
    </message>
    <message id="Run Kestrune Sync from Homebrew Menu, then restart DBI MTP to add verified play time, launch count, and cover art.">
        <source></source>
        <translation>Execute o Kestrune Sync pelo Homebrew Menu e reinicie o DBI MTP para adicionar o tempo de jogo verificado, o número de inicializações e a capa.</translation>
    </message>
    <message id="Game actions">
        <source></source>
        <translation>Ações do jogo</translation>
    </message>
    <message id="Manage translation package">
        <source></source>
        <translation>Gerenciar pacote de tradução</translation>
    </message>
    <message id="Open translation packages for the confirmed title ID %1">
        <source></source>
        <translation>Abrir os pacotes de tradução do ID de título confirmado %1</translation>
    </message>
    <message id="A verified title ID is unavailable, so title-specific actions are hidden.">
        <source></source>
        <translation>Não há um ID de título verificado, então as ações específicas do título estão ocultas.</translation>
    </message>
    <message id="Back up all saves…">
        <source></source>
        <translation>Fazer backup de todos os saves…</translation>
    </message>
    <message id="Inspect a save backup…">
        <source></source>
        <translation>Inspecionar um backup de saves…</translation>
    </message>
    <message id="Import new captures…">
        <source></source>
        <translation>Importar novas capturas…</translation>
    </message>
    <message id="Save backup and capture actions are global for the connected device.">
        <source></source>
        <translation>O backup de saves e a importação de capturas valem para todo o dispositivo conectado.</translation>
    </message>
    <message id="Open package contents">
        <source></source>
        <translation>Abrir conteúdo do pacote</translation>
    </message>
    <message id="Our translations">
        <source></source>
        <translation>Nossas traduções</translation>
    </message>
    <message id="Choose a verified LayeredFS package on this computer and Kestrune will merge it into the connected Switch SD card.">
        <source></source>
        <translation>Escolha um pacote LayeredFS verificado neste computador e o Kestrune o mesclará ao cartão SD do Switch conectado.</translation>
    </message>
    <message id="Original translation credits are preserved in each package.">
        <source></source>
        <translation>Os créditos da tradução original são preservados em cada pacote.</translation>
    </message>
    <message id="SD card ready">
        <source></source>
        <translation>Cartão SD pronto</translation>
    </message>
    <message id="Connect the Switch, open DBI → Run MTP responder, and keep the SD Card storage available.">
        <source></source>
        <translation>Conecte o Switch, abra o DBI → Run MTP responder e mantenha o armazenamento SD Card disponível.</translation>
    </message>
    <message id="Verified on hardware">
        <source></source>
        <translation>Verificado no hardware</translation>
    </message>
    <message id="Test build">
        <source></source>
        <translation>Versão de teste</translation>
    </message>
    <message id="Title ID %1">
        <source></source>
        <translation>Title ID %1</translation>
    </message>
    <message id="Switch adaptation">
        <source></source>
        <translation>Adaptação para Switch</translation>
    </message>
    <message id="Choose package and install">
        <source></source>
        <translation>Escolher pacote e instalar</translation>
    </message>
    <message id="Choose translation folder">
        <source></source>
        <translation>Escolher pasta da tradução</translation>
    </message>
    <message id="Translation package preview">
        <source></source>
        <translation>Prévia do pacote de tradução</translation>
    </message>
    <message id="Device: %1">
        <source></source>
        <translation>Dispositivo: %1</translation>
    </message>
    <message id="Package %1 · %2 files · %3">
        <source></source>
        <translation type="vanished">Pacote %1 · %2 arquivos · %3</translation>
    </message>
    <message id="Actions: %1. Backups: %2.">
        <source></source>
        <translation>Ações: %1. Backups: %2.</translation>
    </message>
    <message id="%1 %2">
        <source></source>
        <translation>%1 %2</translation>
    </message>
    <message id="Add">
        <source></source>
        <translation>Adicionar</translation>
    </message>
    <message id="Replace">
        <source></source>
        <translation>Substituir</translation>
    </message>
    <message id="Unchanged">
        <source></source>
        <translation>Inalterado</translation>
    </message>
    <message id="Conflict">
        <source></source>
        <translation>Conflito</translation>
    </message>
    <message id="Choose Image">
        <source></source>
        <translation>Escolher imagem</translation>
    </message>
    <message id="Choose">
        <source></source>
        <translation>Escolher</translation>
    </message>
    <message id="Images">
        <source></source>
        <translation>Imagens</translation>
    </message>
    <message id="Tell us what broke, ask a question, or suggest an improvement.">
        <source></source>
        <translation>Conte o que quebrou, faça uma pergunta ou sugira uma melhoria.</translation>
    </message>
    <message id="Telegram">
        <source></source>
        <translation>Telegram</translation>
    </message>
    <message id="We only use it to reply to this message.">
        <source></source>
        <translation>Usamos apenas para responder a esta mensagem.</translation>
    </message>
    <message id="Message">
        <source></source>
        <translation>Mensagem</translation>
    </message>
    <message id="What happened, what does not work, or what would you like to see?">
        <source></source>
        <translation>O que aconteceu, o que não funciona ou o que você gostaria de ver?</translation>
    </message>
    <message id="Remove Screenshot">
        <source></source>
        <translation>Remover captura de tela</translation>
    </message>
    <message id="Screenshot (optional, up to 5 MB)">
        <source></source>
        <translation>Captura de tela (opcional, até 5 MB)</translation>
    </message>
    <message id="I agree to send my Telegram username, message, and optional screenshot for a reply to this request.">
        <source></source>
        <translation>Concordo em enviar meu usuário do Telegram, a mensagem e a captura de tela opcional para receber uma resposta a esta solicitação.</translation>
    </message>
    <message id="%1 / 4000">
        <source></source>
        <translation>%1 / 4000</translation>
    </message>
    <message id="No image selected">
        <source></source>
        <translation>Nenhuma imagem selecionada</translation>
    </message>
    <message id="Version and application information.">
        <source></source>
        <translation>Versão e informações do aplicativo.</translation>
    </message>
    <message id="Native MTP file transfer for Linux.">
        <source></source>
        <translation>Transferência de arquivos MTP nativa para Linux.</translation>
    </message>
    <message id="Built for direct, predictable transfers over USB.">
        <source></source>
        <translation>Feito para transferências diretas e previsíveis por USB.</translation>
    </message>
    <message id="Linux, Qt 6.4 or newer">
        <source></source>
        <translation>Linux, Qt 6.4 ou mais recente</translation>
    </message>
    <message id="What’s new in this build">
        <source></source>
        <translation>Novidades desta versão</translation>
    </message>
    <message id="Check for Updates">
        <source></source>
        <translation>Verificar atualizações</translation>
    </message>
    <message id="Last checked %1">
        <source></source>
        <translation>Última verificação: %1</translation>
    </message>
    <message id="Device status">
        <source></source>
        <translation>Status do dispositivo</translation>
    </message>
    <message id="List files">
        <source></source>
        <translation>Listar arquivos</translation>
    </message>
    <message id="Search device files">
        <source></source>
        <translation>Pesquisar arquivos do dispositivo</translation>
    </message>
    <message id="Read favorites">
        <source></source>
        <translation>Ler favoritos</translation>
    </message>
    <message id="Open device folders">
        <source></source>
        <translation>Abrir pastas do dispositivo</translation>
    </message>
    <message id="List transfer operations">
        <source></source>
        <translation>Listar operações de transferência</translation>
    </message>
    <message id="Plan transfers">
        <source></source>
        <translation>Planejar transferências</translation>
    </message>
    <message id="Commit transfers">
        <source></source>
        <translation>Confirmar transferências</translation>
    </message>
    <message id="Read operation status">
        <source></source>
        <translation>Ler status da operação</translation>
    </message>
    <message id="Cancel operations">
        <source></source>
        <translation>Cancelar operações</translation>
    </message>
    <message id="Queue transfers">
        <source></source>
        <translation>Enfileirar transferências</translation>
    </message>
    <message id="Remove">
        <source></source>
        <translation>Remover</translation>
    </message>
    <message id="Files owned by another package are present. Installation is blocked.">
        <source></source>
        <translation>Há arquivos de outro pacote. A instalação está bloqueada.</translation>
    </message>
    <message id="Planned changes">
        <source></source>
        <translation>Alterações planejadas</translation>
    </message>
    <message id="Approve and install">
        <source></source>
        <translation>Aprovar e instalar</translation>
    </message>
    <message id="Choose a package from the Translations screen to preview it.">
        <source></source>
        <translation type="vanished">Escolha um pacote na tela Traduções para visualizá-lo.</translation>
    </message>
    <message id="Installed translations">
        <source></source>
        <translation>Traduções instaladas</translation>
    </message>
    <message id="Choose package…">
        <source></source>
        <translation>Escolher pacote…</translation>
    </message>
    <message id="Preview">
        <source></source>
        <translation>Visualizar</translation>
    </message>
    <message id="Package could not be inspected">
        <source></source>
        <translation>Não foi possível inspecionar o pacote</translation>
    </message>
    <message id="OK">
        <source></source>
        <translation>OK</translation>
    </message>
    <message id="Screenshots coming soon">
        <source></source>
        <translation>Capturas de tela em breve</translation>
    </message>
    <message id="Translation screenshots">
        <source></source>
        <translation>Capturas de tela da tradução</translation>
    </message>
    <message id="Practical Switch guides in one place.">
        <source></source>
        <translation>Guias práticos do Switch em um só lugar.</translation>
    </message>
    <message id="Our short routes use material from UltraNX Wiki. Open the full source when a guide involves NAND, emuMMC, firmware, or overclocking.">
        <source></source>
        <translation>Nossos roteiros curtos usam material da UltraNX Wiki. Abra a fonte completa quando um guia envolver NAND, emuMMC, firmware ou overclock.</translation>
    </message>
    <message id="Open guide">
        <source></source>
        <translation>Abrir guia</translation>
    </message>
    <message id="UltraNX installation and updates">
        <source></source>
        <translation>Instalação e atualizações do UltraNX</translation>
    </message>
    <message id="Clean installation, update methods, and what to preserve on the SD card.">
        <source></source>
        <translation>Instalação limpa, métodos de atualização e o que preservar no cartão SD.</translation>
    </message>
    <message id="Backups and emuMMC">
        <source></source>
        <translation>Backups e emuMMC</translation>
    </message>
    <message id="SysNAND, keys, emuMMC, and save backup routes before risky changes.">
        <source></source>
        <translation>SysNAND, chaves, emuMMC e rotas de backup de saves antes de mudanças arriscadas.</translation>
    </message>
    <message id="Move to a new SD card">
        <source></source>
        <translation>Mudar para um novo cartão SD</translation>
    </message>
    <message id="Choose the route for file-based emuMMC, partition emuMMC, or no emuMMC.">
        <source></source>
        <translation>Escolha a rota para emuMMC em arquivos, emuMMC em partição ou sem emuMMC.</translation>
    </message>
    <message id="Update HOS">
        <source></source>
        <translation>Atualizar o HOS</translation>
    </message>
    <message id="Compatibility checks and the recommended firmware update sequence.">
        <source></source>
        <translation>Verificações de compatibilidade e a sequência recomendada de atualização do firmware.</translation>
    </message>
    <message id="Fix Switch Wi-Fi">
        <source></source>
        <translation>Corrigir o Wi-Fi do Switch</translation>
    </message>
    <message id="Router channels, WPA modes, and the advanced region-change route.">
        <source></source>
        <translation>Canais do roteador, modos WPA e a rota avançada de troca de região.</translation>
    </message>
    <message id="Performance, FPS, and mods">
        <source></source>
        <translation>Desempenho, FPS e mods</translation>
    </message>
    <message id="Ultra OC profiles, FPSLocker, dock mode, modifications, and safe limits.">
        <source></source>
        <translation>Perfis do Ultra OC, FPSLocker, modo dock, modificações e limites seguros.</translation>
    </message>
    <message id="Copy">
        <source></source>
        <translation>Copiar</translation>
    </message>
    <message id="Show in File Manager">
        <source></source>
        <translation>Mostrar no gerenciador de arquivos</translation>
    </message>
    <message id="Email…">
        <source></source>
        <translation>Enviar por e-mail…</translation>
    </message>
    <message id="Share…">
        <source></source>
        <translation>Compartilhar…</translation>
    </message>
    <message id="Save…">
        <source></source>
        <translation>Salvar…</translation>
    </message>
    <message id="Saving…">
        <source></source>
        <translation>Salvando…</translation>
    </message>
    <message id="Saved">
        <source></source>
        <translation>Salvo</translation>
    </message>
    <message id="Could Not Save File">
        <source></source>
        <translation>Não foi possível salvar o arquivo</translation>
    </message>
    <message id="Unknown error">
        <source></source>
        <translation>Erro desconhecido</translation>
    </message>
    <message id="Dimensions">
        <source></source>
        <translation>Dimensões</translation>
    </message>
    <message id="Open with Default Application">
        <source></source>
        <translation>Abrir com o aplicativo padrão</translation>
    </message>
    <message id="Preparing">
        <source></source>
        <translation>Preparando</translation>
    </message>
    <message id="Enabled">
        <source></source>
        <translation>Ativada</translation>
    </message>
    <message id="Disabled">
        <source></source>
        <translation>Desativada</translation>
    </message>
    <message id="Partial">
        <source></source>
        <translation>Parcial</translation>
    </message>
    <message id="Unknown version">
        <source></source>
        <translation>Versão desconhecida</translation>
    </message>
    <message id="Disable">
        <source></source>
        <translation>Desativar</translation>
    </message>
    <message id="Rollback">
        <source></source>
        <translation>Reverter</translation>
    </message>
    <message id="Control local automation access to Kestrune transfers.">
        <source></source>
        <translation>Controle o acesso da automação local às transferências do Kestrune.</translation>
    </message>
    <message id="Local automation">
        <source></source>
        <translation>Automação local</translation>
    </message>
    <message id="The bridge is disabled by default. Access is limited to the roots and actions selected here.">
        <source></source>
        <translation>A ponte vem desativada por padrão. O acesso fica limitado às raízes e ações selecionadas aqui.</translation>
    </message>
    <message id="Enable local automation bridge">
        <source></source>
        <translation>Ativar a ponte de automação local</translation>
    </message>
    <message id="Enable bridge">
        <source></source>
        <translation>Ativar ponte</translation>
    </message>
    <message id="Allow local processes running under this user account to request approved operations.">
        <source></source>
        <translation>Permite que processos locais desta conta de usuário solicitem operações aprovadas.</translation>
    </message>
    <message id="Unattended access applies only to the allowed source and destination folders. Plans and integrity checks are always required.">
        <source></source>
        <translation>O acesso sem supervisão vale apenas para as pastas de origem e destino permitidas. Planos e verificações de integridade são sempre obrigatórios.</translation>
    </message>
    <message id="Add Folder">
        <source></source>
        <translation>Adicionar pasta</translation>
    </message>
    <message id="Source folders">
        <source></source>
        <translation>Pastas de origem</translation>
    </message>
    <message id="Only files inside these folders can be planned for transfer.">
        <source></source>
        <translation>Somente arquivos dentro destas pastas podem ser planejados para transferência.</translation>
    </message>
    <message id="SD destination roots">
        <source></source>
        <translation>Raízes de destino no SD</translation>
    </message>
    <message id="Only these absolute device paths can receive a transfer.">
        <source></source>
        <translation>Somente estes caminhos absolutos do dispositivo podem receber uma transferência.</translation>
    </message>
    <message id="Allowed actions">
        <source></source>
        <translation>Ações permitidas</translation>
    </message>
    <message id="Autonomous transfers">
        <source></source>
        <translation>Transferências autônomas</translation>
    </message>
    <message id="Transfer without asking each time">
        <source></source>
        <translation>Transferir sem perguntar toda vez</translation>
    </message>
    <message id="Allow agents to send new files and folders using reviewed plans, without an approval dialog.">
        <source></source>
        <translation>Permite que agentes enviem novos arquivos e pastas usando planos revisados, sem uma janela de aprovação.</translation>
    </message>
    <message id="Replace existing files without asking">
        <source></source>
        <translation>Substituir arquivos existentes sem perguntar</translation>
    </message>
    <message id="Allow agents to replace matching files inside the allowed folders. Other files are preserved.">
        <source></source>
        <translation>Permite que agentes substituam arquivos correspondentes dentro das pastas permitidas. Os outros arquivos são preservados.</translation>
    </message>
    <message id="Both permissions are off by default. System NAND writes still require confirmation.">
        <source></source>
        <translation>As duas permissões vêm desativadas por padrão. Gravações na NAND do sistema ainda exigem confirmação.</translation>
    </message>
    <message id="CLI command">
        <source></source>
        <translation>Comando CLI</translation>
    </message>
    <message id="Choose an allowed source folder">
        <source></source>
        <translation>Escolha uma pasta de origem permitida</translation>
    </message>
    <message id="Allow">
        <source></source>
        <translation>Permitir</translation>
    </message>
    <message id="No source folders allowed.">
        <source></source>
        <translation>Nenhuma pasta de origem permitida.</translation>
    </message>
    <message id="No SD destination roots allowed.">
        <source></source>
        <translation>Nenhuma raiz de destino no SD permitida.</translation>
    </message>
    <message id="Copy command">
        <source></source>
        <translation>Copiar comando</translation>
    </message>
    <message id="Bug">
        <source></source>
        <translation>Bug</translation>
    </message>
    <message id="Idea">
        <source></source>
        <translation>Ideia</translation>
    </message>
    <message id="Question">
        <source></source>
        <translation>Pergunta</translation>
    </message>
    <message id="Other">
        <source></source>
        <translation>Outro</translation>
    </message>
    <message id="Kestrune feedback: %1">
        <source></source>
        <translation>Feedback do Kestrune: %1</translation>
    </message>
    <message id="Could not read the selected image.">
        <source></source>
        <translation>Não foi possível ler a imagem selecionada.</translation>
    </message>
    <message id="The image is larger than 5 MB.">
        <source></source>
        <translation>A imagem tem mais de 5 MB.</translation>
    </message>
    <message id="The selected file is not an image.">
        <source></source>
        <translation>O arquivo selecionado não é uma imagem.</translation>
    </message>
    <message id="Could not prepare the screenshot attachment.">
        <source></source>
        <translation>Não foi possível preparar o anexo da captura de tela.</translation>
    </message>
    <message id="Email prepared. Review it and press Send in your email app.">
        <source></source>
        <translation>E-mail preparado. Revise-o e clique em Enviar no seu aplicativo de e-mail.</translation>
    </message>
    <message id="No email app is available. The feedback was copied to the clipboard.">
        <source></source>
        <translation>Nenhum aplicativo de e-mail disponível. O feedback foi copiado para a área de transferência.</translation>
    </message>
    <message id="Email prepared. The message was also copied; attach the selected screenshot manually.">
        <source></source>
        <translation>E-mail preparado. A mensagem também foi copiada; anexe a captura de tela selecionada manualmente.</translation>
    </message>
    <message id="Version %1 (%2)">
        <source></source>
        <translation>Versão %1 (%2)</translation>
    </message>
    <message id="Software Updates">
        <source></source>
        <translation>Atualizações de software</translation>
    </message>
    <message id="Kestrune checks for updates when it opens.">
        <source></source>
        <translation>O Kestrune verifica atualizações ao abrir.</translation>
    </message>
    <message id="Checking for updates…">
        <source></source>
        <translation>Verificando atualizações…</translation>
    </message>
    <message id="Contacting the configured release host…">
        <source></source>
        <translation>Contatando o servidor de versões configurado…</translation>
    </message>
    <message id="Install Update…">
        <source></source>
        <translation>Instalar atualização…</translation>
    </message>
    <message id="Enter an absolute path without . or .. components.">
        <source></source>
        <translation>Digite um caminho absoluto sem componentes . ou ..</translation>
    </message>
    <message id="Prepare Email">
        <source></source>
        <translation>Preparar e-mail</translation>
    </message>
    <message id="Opens your email app with the feedback ready to send.">
        <source></source>
        <translation>Abre seu aplicativo de e-mail com o feedback pronto para enviar.</translation>
    </message>
    <message id="The console cannot store %1. %2">
        <source></source>
        <translation>O console não pode guardar %1. %2</translation>
    </message>
    <message id="The console removes spaces at the start and end of a name, so “%1” would not keep its name. Rename it, then try again.">
        <source></source>
        <translation>O console remove espaços no início e no fim de um nome, então “%1” não manteria seu nome. Renomeie-o e tente novamente.</translation>
    </message>
    <message id="Kestrune put back the files an interrupted translation operation had left on the Switch, so the preview is out of date. Prepare a new preview, then try again.">
        <source></source>
        <translation>O Kestrune restaurou os arquivos que uma operação de tradução interrompida havia deixado no Switch, então a prévia está desatualizada. Prepare uma nova prévia e tente novamente.</translation>
    </message>
    <message id="DBI">
        <source></source>
        <translation>DBI</translation>
    </message>
    <message id="Connect Switch in DBI">
        <source></source>
        <translation>Conecte o Switch no DBI</translation>
    </message>
    <message id="The update server did not answer in time.">
        <source></source>
        <translation>O servidor de atualizações não respondeu a tempo.</translation>
    </message>
    <message id="No private network address. Connect this computer to a local network.">
        <source></source>
        <translation>Nenhum endereço de rede privada. Conecte este computador a uma rede local.</translation>
    </message>
    <message id="Enabled for this user account; source and device destination roots are enforced at execution.">
        <source></source>
        <translation>Ativado para esta conta de usuário; as pastas raiz de origem e de destino no dispositivo são verificadas na execução.</translation>
    </message>
    <message id="Disabled. Enable it in Settings › Agent Access before using local automation.">
        <source></source>
        <translation>Desativado. Ative em Configurações › Acesso de agentes antes de usar a automação local.</translation>
    </message>
    <message id="Local automation bridge">
        <source></source>
        <translation>Ponte de automação local</translation>
    </message>
    <message id="FAVORITES">
        <source></source>
        <translation>FAVORITOS</translation>
    </message>
    <message id="STORAGES">
        <source></source>
        <translation>ARMAZENAMENTOS</translation>
    </message>
    <message id="Not sent: the upload stopped before this item.">
        <source></source>
        <translation>Não enviado: o envio parou antes deste item.</translation>
    </message>
    <message id="“%1” is already in “%2”. DBI does not take a package whose name is already there: remove that file on the console or rename the package, then send it again.">
        <source></source>
        <translation>“%1” já está em “%2”. O DBI não aceita um pacote cujo nome já existe lá: remova esse arquivo no console ou renomeie o pacote e envie-o novamente.</translation>
    </message>
    <message id="Already in “%1”: %2. DBI does not take a package whose name is already there; remove that file on the console or rename the package first.">
        <source></source>
        <translation>Já está em “%1”: %2. O DBI não aceita um pacote cujo nome já existe lá; primeiro remova esse arquivo no console ou renomeie o pacote.</translation>
    </message>
    <message id="Saved to this computer">
        <source></source>
        <translation>Salvo neste computador</translation>
    </message>
    <message id="Demo mode does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>O modo de demonstração não atende agentes: a ponte não está escutando, então nenhum comando chega ao Kestrune. Os agentes são atendidos quando o Kestrune é executado normalmente ou em staging.</translation>
    </message>
    <message id="The switch simulator does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>O simulador de Switch não atende agentes: a ponte não está escutando, então nenhum comando chega ao Kestrune. Os agentes são atendidos quando o Kestrune é executado normalmente ou em staging.</translation>
    </message>
    <message id="This launch does not serve agents: the bridge is not listening, so no command reaches Kestrune. Agents are served when Kestrune runs normally or in staging.">
        <source></source>
        <translation>Esta inicialização não atende agentes: a ponte não está escutando, então nenhum comando chega ao Kestrune. Os agentes são atendidos quando o Kestrune é executado normalmente ou em staging.</translation>
    </message>
    <message id="Only the beginning of this file is shown.">
        <source></source>
        <translation>Apenas o início deste arquivo é exibido.</translation>
    </message>
    <message id="Loading…">
        <source></source>
        <translation>Carregando…</translation>
    </message>
    <message id="%n files · %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n arquivo · %1</numerusform>
            <numerusform>%n arquivos · %1</numerusform>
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
            <numerusform>%Ln nova captura importada</numerusform>
            <numerusform>%Ln novas capturas importadas</numerusform>
        </translation>
    </message>
    <message id="Import %Ln Files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Importar %Ln arquivo</numerusform>
            <numerusform>Importar %Ln arquivos</numerusform>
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
            <numerusform>%Ln itens</numerusform>
        </translation>
    </message>
    <message id="%Ln selected · %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln selecionado · %1</numerusform>
            <numerusform>%Ln selecionados · %1</numerusform>
        </translation>
    </message>
    <message id="%n games" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n jogo</numerusform>
            <numerusform>%n jogos</numerusform>
        </translation>
    </message>
    <message id="%n launches" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%n inicialização</numerusform>
            <numerusform>%n inicializações</numerusform>
        </translation>
    </message>
    <message id="Kestrune checks for updates when you choose Check for Updates.">
        <source></source>
        <translation>O Kestrune verifica atualizações quando você escolhe “Verificar atualizações”.</translation>
    </message>
    <message id="Delete %Ln items?" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Excluir %Ln item?</numerusform>
            <numerusform>Excluir %Ln itens?</numerusform>
        </translation>
    </message>
    <message id="%Ln completed, %1" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln concluída, %1</numerusform>
            <numerusform>%Ln concluídas, %1</numerusform>
        </translation>
    </message>
    <message id="%Ln need attention" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln requer atenção</numerusform>
            <numerusform>%Ln requerem atenção</numerusform>
        </translation>
    </message>
    <message id="Package %1 · %n files · %2" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Pacote %1 · %n arquivo · %2</numerusform>
            <numerusform>Pacote %1 · %n arquivos · %2</numerusform>
        </translation>
    </message>
    <message id="The update server could not be found. Check the network connection, then try again.">
        <source></source>
        <translation>O servidor de atualizações não foi encontrado. Verifique a conexão de rede e tente novamente.</translation>
    </message>
    <message id="Kestrune could not reach the update server. Check the network connection, then try again.">
        <source></source>
        <translation>O Kestrune não conseguiu contatar o servidor de atualizações. Verifique a conexão de rede e tente novamente.</translation>
    </message>
    <message id="The update server’s identity could not be verified, so Kestrune did not trust its answer.">
        <source></source>
        <translation>Não foi possível verificar a identidade do servidor de atualizações, então o Kestrune não confiou na resposta.</translation>
    </message>
    <message id="The proxy did not pass the request on to the update server. Check the proxy settings, then try again.">
        <source></source>
        <translation>O proxy não repassou a solicitação ao servidor de atualizações. Verifique as configurações de proxy e tente novamente.</translation>
    </message>
    <message id="The update server sent the request on to an address Kestrune does not follow.">
        <source></source>
        <translation>O servidor de atualizações redirecionou a solicitação para um endereço que o Kestrune não segue.</translation>
    </message>
    <message id="Kestrune could not get an answer from the update server.">
        <source></source>
        <translation>O Kestrune não obteve resposta do servidor de atualizações.</translation>
    </message>
    <message id="Another program is using the portal’s network port. Quit it or try again later.">
        <source></source>
        <translation>Outro programa está usando a porta de rede do portal. Feche-o ou tente novamente mais tarde.</translation>
    </message>
    <message id="The system did not allow Kestrune to accept connections from the network.">
        <source></source>
        <translation>O sistema não permitiu que o Kestrune aceitasse conexões da rede.</translation>
    </message>
    <message id="Kestrune could not accept connections from the network on this computer.">
        <source></source>
        <translation>O Kestrune não conseguiu aceitar conexões da rede neste computador.</translation>
    </message>
    <message id="This computer cannot save a file under that name.">
        <source></source>
        <translation>Este computador não pode salvar um arquivo com esse nome.</translation>
    </message>
    <message id="The file is too large to send.">
        <source></source>
        <translation>O arquivo é grande demais para enviar.</translation>
    </message>
    <message id="This computer does not have enough free space for the file.">
        <source></source>
        <translation>Este computador não tem espaço livre suficiente para o arquivo.</translation>
    </message>
    <message id="This computer could not save the file.">
        <source></source>
        <translation>Este computador não conseguiu salvar o arquivo.</translation>
    </message>
    <message id="The connection to this computer was lost.">
        <source></source>
        <translation>A conexão com este computador foi perdida.</translation>
    </message>
    <message id="%Ln files transferred" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln arquivo transferido</numerusform>
            <numerusform>%Ln arquivos transferidos</numerusform>
        </translation>
    </message>
    <message id="%1 profile · %Ln storages" numerus="yes">
        <source></source>
        <translation>
            <numerusform>perfil %1 · %Ln armazenamento</numerusform>
            <numerusform>perfil %1 · %Ln armazenamentos</numerusform>
        </translation>
    </message>
    <message id="From earlier transfers">
        <source></source>
        <translation>De transferências anteriores</translation>
    </message>
    <message id="%Ln percent" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln por cento</numerusform>
            <numerusform>%Ln por cento</numerusform>
        </translation>
    </message>
    <message id="Remove %Ln macOS metadata files?" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Remover %Ln arquivo de metadados do macOS?</numerusform>
            <numerusform>Remover %Ln arquivos de metadados do macOS?</numerusform>
        </translation>
    </message>
    <message id="Remove %Ln files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>Remover %Ln arquivo</numerusform>
            <numerusform>Remover %Ln arquivos</numerusform>
        </translation>
    </message>
    <message id="Removed %Ln macOS metadata files." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln arquivo de metadados do macOS removido.</numerusform>
            <numerusform>%Ln arquivos de metadados do macOS removidos.</numerusform>
        </translation>
    </message>
    <message id="%Ln files have the same name and byte size as “%1”." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln arquivo tem o mesmo nome e tamanho em bytes que “%1”.</numerusform>
            <numerusform>%Ln arquivos têm o mesmo nome e tamanho em bytes que “%1”.</numerusform>
        </translation>
    </message>
    <message id="%1 contains %Ln candidates of the same type." numerus="yes">
        <source></source>
        <translation>
            <numerusform>%1 contém %Ln candidato do mesmo tipo.</numerusform>
            <numerusform>%1 contém %Ln candidatos do mesmo tipo.</numerusform>
        </translation>
    </message>
    <message id="Kestrune classified %Ln package(s) in %1 as unknown." numerus="yes">
        <source></source>
        <translation>
            <numerusform>O Kestrune classificou %Ln pacote em %1 como desconhecido.</numerusform>
            <numerusform>O Kestrune classificou %Ln pacotes em %1 como desconhecidos.</numerusform>
        </translation>
    </message>
    <message id="Kestrune found %Ln related package groups." numerus="yes">
        <source></source>
        <translation>
            <numerusform>O Kestrune encontrou %Ln grupo de pacotes relacionados.</numerusform>
            <numerusform>O Kestrune encontrou %Ln grupos de pacotes relacionados.</numerusform>
        </translation>
    </message>
    <message id="Choose a package with “Choose package…” below to preview it.">
        <source></source>
        <translation>Escolha um pacote com “Escolher pacote…” abaixo para visualizá-lo.</translation>
    </message>
    <message id="%Ln selected" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln selecionado</numerusform>
            <numerusform>%Ln selecionados</numerusform>
        </translation>
    </message>
    <message id="Folder uploaded to the device">
        <source></source>
        <translation>Pasta enviada ao dispositivo</translation>
    </message>
    <message id="%Ln files uploaded to the device" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln arquivo enviado ao dispositivo</numerusform>
            <numerusform>%Ln arquivos enviados ao dispositivo</numerusform>
        </translation>
    </message>
    <message id="%Ln folders uploaded to the device" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln pasta enviada ao dispositivo</numerusform>
            <numerusform>%Ln pastas enviadas ao dispositivo</numerusform>
        </translation>
    </message>
    <message id="%1 and %2 uploaded to the device">
        <source></source>
        <translation>%1 e %2 enviados ao dispositivo</translation>
    </message>
    <message id="%Ln folders" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln pasta</numerusform>
            <numerusform>%Ln pastas</numerusform>
        </translation>
    </message>
    <message id="%Ln files" numerus="yes">
        <source></source>
        <translation>
            <numerusform>%Ln arquivo</numerusform>
            <numerusform>%Ln arquivos</numerusform>
        </translation>
    </message>
    <message id="“%1”">
        <source></source>
        <translation>“%1”</translation>
    </message>
    <message id="Nothing named “%1” was found. Check the name, or choose the item in the list.">
        <source></source>
        <translation>Nada com o nome “%1” foi encontrado. Verifique o nome ou escolha o item na lista.</translation>
    </message>
    <message id="Nothing named %1 was found. Check the names, or choose the items in the list.">
        <source></source>
        <translation>Nada com os nomes %1 foi encontrado. Verifique os nomes ou escolha os itens na lista.</translation>
    </message>
    <message id="“%1” is a folder, and only files can be chosen here. Open it to choose the files in it.">
        <source></source>
        <translation>“%1” é uma pasta, e aqui só é possível escolher arquivos. Abra-a para escolher os arquivos dentro dela.</translation>
    </message>
    <message id="Kestrune could not take control of the USB interface.">
        <source></source>
        <translation>O Kestrune não conseguiu assumir o controle da interface USB.</translation>
    </message>
    <message id="A USB error occurred.">
        <source></source>
        <translation>Ocorreu um erro de USB.</translation>
    </message>
    <message id="the device did not take the first command after it was reset, and may still be busy with an earlier transfer. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>o dispositivo não aceitou o primeiro comando após a redefinição e pode ainda estar ocupado com uma transferência anterior. Reinicie o modo MTP do console (saia dele e inicie-o de novo) e depois conecte novamente.</translation>
    </message>
    <message id="the device did not answer the first command, also when it was asked again, and may still be busy with an earlier transfer. Restart the console's MTP mode (leave it and start it again), then connect again.">
        <source></source>
        <translation>o dispositivo não respondeu ao primeiro comando, nem quando foi consultado de novo, e pode ainda estar ocupado com uma transferência anterior. Reinicie o modo MTP do console (saia dele e inicie-o de novo) e depois conecte novamente.</translation>
    </message>
    <message id="Data could not be exchanged with the device over USB. Check the cable, then try again.">
        <source></source>
        <translation>Não foi possível trocar dados com o dispositivo por USB. Verifique o cabo e tente novamente.</translation>
    </message>
    <message id="The computer's USB system refused the request as invalid.">
        <source></source>
        <translation>O sistema USB do computador recusou a solicitação por ser inválida.</translation>
    </message>
    <message id="The device is no longer connected. Reconnect the cable and start MTP again.">
        <source></source>
        <translation>O dispositivo não está mais conectado. Reconecte o cabo e inicie o MTP novamente.</translation>
    </message>
    <message id="The device or its USB interface was not found. Reconnect the cable, then try again.">
        <source></source>
        <translation>O dispositivo ou sua interface USB não foi encontrado. Reconecte o cabo e tente novamente.</translation>
    </message>
    <message id="Another program is using the device's USB interface. Quit it, or unmount the device in the file manager, then try again.">
        <source></source>
        <translation>Outro programa está usando a interface USB do dispositivo. Feche-o ou desmonte o dispositivo no gerenciador de arquivos e tente novamente.</translation>
    </message>
    <message id="The device did not answer in time.">
        <source></source>
        <translation>O dispositivo não respondeu a tempo.</translation>
    </message>
    <message id="The device sent more data than was asked for.">
        <source></source>
        <translation>O dispositivo enviou mais dados do que foi solicitado.</translation>
    </message>
    <message id="The device refused the request.">
        <source></source>
        <translation>O dispositivo recusou a solicitação.</translation>
    </message>
    <message id="The USB operation was interrupted.">
        <source></source>
        <translation>A operação USB foi interrompida.</translation>
    </message>
    <message id="There is not enough memory for the USB operation.">
        <source></source>
        <translation>Não há memória suficiente para a operação USB.</translation>
    </message>
    <message id="The computer's USB system does not support this operation.">
        <source></source>
        <translation>O sistema USB do computador não oferece suporte a esta operação.</translation>
    </message>
    <message id="The destination folder “%1” no longer exists. It was moved or deleted while the download was running.">
        <source></source>
        <translation>A pasta de destino “%1” não existe mais. Ela foi movida ou apagada durante o download.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”.">
        <source></source>
        <translation>O Kestrune não consegue ler o registro de transferências “%1”.</translation>
    </message>
    <message id="Kestrune cannot read the transfer journal “%1”: %2.">
        <source></source>
        <translation type="vanished">O Kestrune não consegue ler o registro de transferências “%1”: %2.</translation>
    </message>
    <message id="Settings changes are not kept: Kestrune forgets them when it quits. %1 Move or repair the file, then restart Kestrune.">
        <source></source>
        <translation>As alterações das configurações não são guardadas: o Kestrune as esquece ao sair. %1 Mova ou corrija o arquivo e reinicie o Kestrune.</translation>
    </message>
    <message id="Settings changes are not kept: Kestrune forgets them when it quits. %1 Move or repair the files, then restart Kestrune.">
        <source></source>
        <translation>As alterações das configurações não são guardadas: o Kestrune as esquece ao sair. %1 Mova ou corrija os arquivos e reinicie o Kestrune.</translation>
    </message>
    <message id="language">
        <source></source>
        <translation>idioma</translation>
    </message>
    <message id="appearance">
        <source></source>
        <translation>aparência</translation>
    </message>
    <message id="text size">
        <source></source>
        <translation>tamanho do texto</translation>
    </message>
    <message id="window size and position">
        <source></source>
        <translation>tamanho e posição da janela</translation>
    </message>
    <message id="sidebar">
        <source></source>
        <translation>barra lateral</translation>
    </message>
    <message id="how files are shown">
        <source></source>
        <translation>exibição dos arquivos</translation>
    </message>
    <message id="favorites">
        <source></source>
        <translation>favoritos</translation>
    </message>
    <message id="automatic connection">
        <source></source>
        <translation>conexão automática</translation>
    </message>
    <message id="agent access">
        <source></source>
        <translation>acesso de agentes</translation>
    </message>
    <message id="other settings">
        <source></source>
        <translation>outras configurações</translation>
    </message>
    <message id="Some settings you changed in the last session were not kept.">
        <source></source>
        <translation>Algumas configurações que você alterou na sessão anterior não foram guardadas.</translation>
    </message>
    <message id="Some settings you changed in the last session were not kept: %1.">
        <source></source>
        <translation>Algumas configurações que você alterou na sessão anterior não foram guardadas: %1.</translation>
    </message>
    <message id="Another program was still using the settings file when Kestrune quit.">
        <source></source>
        <translation>Outro programa ainda usava o arquivo de configurações quando o Kestrune foi fechado.</translation>
    </message>
    <message id="Kestrune could not write the settings file when it quit.">
        <source></source>
        <translation>O Kestrune não conseguiu gravar o arquivo de configurações ao fechar.</translation>
    </message>
    <message id="Check them and set them again where needed.">
        <source></source>
        <translation>Confira-as e defina-as novamente onde for preciso.</translation>
    </message>
    <message id="folders chosen last">
        <source></source>
        <translation>últimas pastas escolhidas</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 left (%2)">
        <source></source>
        <translation>O console ainda está enviando uma transferência anterior: faltam %1 (%2)</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 left">
        <source></source>
        <translation>O console ainda está enviando uma transferência anterior: faltam %1</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 so far (%2)">
        <source></source>
        <translation>O console ainda está enviando uma transferência anterior: %1 até agora (%2)</translation>
    </message>
    <message id="The console is still sending an earlier transfer: %1 so far">
        <source></source>
        <translation>O console ainda está enviando uma transferência anterior: %1 até agora</translation>
    </message>
    <message id="The downloaded file could not be verified on this computer.">
        <source></source>
        <translation>Não foi possível verificar o arquivo baixado neste computador.</translation>
    </message>
    <message id="The downloaded folder could not be verified on this computer.">
        <source></source>
        <translation>Não foi possível verificar a pasta baixada neste computador.</translation>
    </message>
    <message id="The downloaded file size does not match the device.">
        <source></source>
        <translation>O tamanho do arquivo baixado não corresponde ao do dispositivo.</translation>
    </message>
    <message id="The backup folder “%1” no longer exists. It was moved or deleted while the backup was running.">
        <source></source>
        <translation>A pasta de backup “%1” não existe mais. Ela foi movida ou apagada durante o backup.</translation>
    </message>
    <message id="The backup folder “%1” was replaced by another folder while the backup was running.">
        <source></source>
        <translation>A pasta de backup “%1” foi substituída por outra pasta durante o backup.</translation>
    </message>
    <message id="A folder inside the backup folder “%1” was moved or deleted while the backup was running.">
        <source></source>
        <translation>Uma pasta dentro da pasta de backup “%1” foi movida ou apagada durante o backup.</translation>
    </message>
    <message id="The destination folder “%1” was replaced by another folder while the download was running.">
        <source></source>
        <translation>A pasta de destino “%1” foi substituída por outra pasta durante o download.</translation>
    </message>
    <message id="The save “%1” was removed or changed by another program after it was saved.">
        <source></source>
        <translation type="vanished">Outro programa removeu ou alterou o save “%1” depois que ele foi salvo.</translation>
    </message>
    <message id="The save “%1” in the backup folder was changed by another program. Kestrune keeps it as it is: move it elsewhere, then choose Retry to fetch the save again.">
        <source></source>
        <translation type="vanished">Outro programa alterou o save “%1” na pasta do backup. O Kestrune o mantém como está: mova-o para outro lugar e escolha Repetir para obter o save novamente.</translation>
    </message>
    <message id="You quit Kestrune before this transfer finished. Retry starts from the beginning; byte-range resume is not available.">
        <source></source>
        <translation>Você fechou o Kestrune antes de esta transferência terminar. A nova tentativa começa do início; não é possível retomar por intervalos de bytes.</translation>
    </message>
    <message id="“%1” was changed or removed on the console. Refresh the folder and drag it again.">
        <source></source>
        <translation>“%1” foi alterado ou removido no console. Atualize a pasta e arraste-o novamente.</translation>
    </message>
    <message id="“%1” in the backup folder was removed or changed by another program after it was saved. Choose Retry to fetch the save again.">
        <source></source>
        <translation>“%1” na pasta do backup foi removido ou alterado por outro programa depois de salvo. Escolha Repetir para obter o save novamente.</translation>
    </message>
    <message id="“%1” in the backup folder was changed by another program, and Kestrune keeps it as it is. Move it elsewhere, then choose Retry to fetch the save again.">
        <source></source>
        <translation>“%1” na pasta do backup foi alterado por outro programa, e o Kestrune o mantém como está. Mova-o para outro lugar e escolha Repetir para obter o save novamente.</translation>
    </message>
</context>
</TS>
