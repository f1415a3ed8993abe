<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutDialog</name>
    <message>
        <source>File Vandrel - Product Information</source>
        <translation>File Vandrel - Produktinformation</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Error %1 getting the README text from the EXE.
</source>
        <translation>Fehler %1 beim Holen des README-Textes aus dem Programm.
</translation>
    </message>
    <message>
        <source>&lt;b&gt;File Vandrel&lt;/b&gt;&lt;br&gt;Release %1&lt;br&gt;Recovers erased files from FAT, exFAT and HPFS volumes</source>
        <translation>&lt;b&gt;File Vandrel&lt;/b&gt;&lt;br&gt;Version %1&lt;br&gt;Stellt gelöschte Dateien auf FAT-, exFAT- und HPFS-Datenträgern wieder her</translation>
    </message>
</context>
<context>
    <name>DialogParts</name>
    <message>
        <source>Error: that is the drive being recovered from.</source>
        <translation>Fehler: Das ist das Laufwerk, von dem wiederhergestellt wird.</translation>
    </message>
    <message>
        <source>Error: cannot write to the drive.</source>
        <translation>Fehler: Auf das Laufwerk kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Error: the diskette is write-protected.</source>
        <translation>Fehler: Die Diskette ist schreibgeschützt.</translation>
    </message>
    <message>
        <source>Error: the disk is full.</source>
        <translation>Fehler: Der Datenträger ist voll.</translation>
    </message>
    <message>
        <source>Error: the path leads through a symbolic link.</source>
        <translation>Fehler: Der Pfad führt über eine symbolische Verknüpfung.</translation>
    </message>
    <message>
        <source>Error: path not found.</source>
        <translation>Fehler: Pfad nicht gefunden.</translation>
    </message>
    <message>
        <source>Error %1 opening file.</source>
        <translation>Fehler %1 beim Öffnen der Datei.</translation>
    </message>
    <message>
        <source>Error: there is no diskette in the drive.</source>
        <translation>Fehler: Im Laufwerk ist keine Diskette.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Drive</source>
        <translation>&amp;Laufwerk</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Error: read-only file system.</source>
        <translation>Fehler: Nur lesbares Dateisystem.</translation>
    </message>
</context>
<context>
    <name>Drives</name>
    <message>
        <source>directory %1</source>
        <translation>Verzeichnis %1</translation>
    </message>
    <message>
        <source>%1 container; </source>
        <translation>Container: %1; </translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Bytes</translation>
    </message>
    <message>
        <source> at %1</source>
        <translation> ab %1</translation>
    </message>
    <message>
        <source>; overlaps partition %1</source>
        <translation>; überlappt Partition %1</translation>
    </message>
</context>
<context>
    <name>FlightPanel</name>
    <message>
        <source>Double-click the Vandrel to start</source>
        <translation>Zum Starten den Vandrel doppelt anklicken</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>File Vandrel help</source>
        <translation>Hilfe zu File Vandrel</translation>
    </message>
    <message>
        <source>How File Vandrel works</source>
        <translation>So arbeitet File Vandrel</translation>
    </message>
    <message>
        <source>The main window</source>
        <translation>Das Hauptfenster</translation>
    </message>
    <message>
        <source>Supported Drives</source>
        <translation>Unterstützte Laufwerke</translation>
    </message>
    <message>
        <source>FastScan</source>
        <translation>FastScan</translation>
    </message>
    <message>
        <source>Thorough scan</source>
        <translation>Gründlicher Suchlauf</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>The list of recoverable files</source>
        <translation>Die Liste der wiederherstellbaren Dateien</translation>
    </message>
    <message>
        <source>Sort</source>
        <translation>Sortieren</translation>
    </message>
    <message>
        <source>Include</source>
        <translation>Einschließen</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Auswählen</translation>
    </message>
    <message>
        <source>Recover</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message>
        <source>Target File</source>
        <translation>Zieldatei</translation>
    </message>
    <message>
        <source>Target Directory</source>
        <translation>Zielverzeichnis</translation>
    </message>
    <message>
        <source>Prompted Recovery</source>
        <translation>Geführte Wiederherstellung</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>the view window</source>
        <translation>das Anzeigefenster</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>the search dialog</source>
        <translation>der Suchdialog</translation>
    </message>
    <message>
        <source>Some Files</source>
        <translation>Einige Dateien</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Tilgen</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Using help</source>
        <translation>Die Hilfe benutzen</translation>
    </message>
    <message>
        <source>Contents</source>
        <translation>Inhalt</translation>
    </message>
    <message>
        <source>Recoverable files</source>
        <translation>Wiederherstellbare Dateien</translation>
    </message>
    <message>
        <source>Use FastScan for HPFS</source>
        <translation>FastScan für HPFS verwenden</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Laufwerk</translation>
    </message>
    <message>
        <source>Path and Filename</source>
        <translation>Pfad und Dateiname</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message>
        <source>Replace file if exists</source>
        <translation>Vorhandene Datei ersetzen</translation>
    </message>
    <message>
        <source>Scan menu</source>
        <translation>Menü Suchlauf</translation>
    </message>
    <message>
        <source>View menu</source>
        <translation>Menü Ansicht</translation>
    </message>
    <message>
        <source>Recover menu</source>
        <translation>Menü Wiederherstellen</translation>
    </message>
    <message>
        <source>Include Specifications</source>
        <translation>Auswahl der Dateien</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Directories</source>
        <translation>Verzeichnisse</translation>
    </message>
    <message>
        <source>ASCII</source>
        <translation>ASCII</translation>
    </message>
    <message>
        <source>Binary</source>
        <translation>Binär</translation>
    </message>
    <message>
        <source>Font...</source>
        <translation>Schriftart...</translation>
    </message>
    <message>
        <source>Font</source>
        <translation>Schriftart</translation>
    </message>
    <message>
        <source>Search text</source>
        <translation>Suchtext</translation>
    </message>
    <message>
        <source>Directory</source>
        <translation>Verzeichnis</translation>
    </message>
    <message>
        <source>Original directory names</source>
        <translation>Ursprüngliche Verzeichnisnamen</translation>
    </message>
    <message>
        <source>Create directories</source>
        <translation>Verzeichnisse anlegen</translation>
    </message>
    <message>
        <source>Use long names</source>
        <translation>Lange Namen verwenden</translation>
    </message>
    <message>
        <source>Replace files with duplicate names</source>
        <translation>Dateien gleichen Namens ersetzen</translation>
    </message>
    <message>
        <source>Append original directory names</source>
        <translation>Ursprüngliche Verzeichnisnamen anhängen</translation>
    </message>
    <message>
        <source>Create directory if required</source>
        <translation>Verzeichnis bei Bedarf anlegen</translation>
    </message>
</context>
<context>
    <name>IncludeDialog</name>
    <message>
        <source>File Vandrel - Include Specifications</source>
        <translation>File Vandrel - Auswahl der Dateien</translation>
    </message>
    <message>
        <source>Specify the files and/or directories to be included</source>
        <translation>Geben Sie die Dateien und/oder Verzeichnisse an, die</translation>
    </message>
    <message>
        <source>in the list.  Use &quot;*&quot; for wildcards.</source>
        <translation>die Liste zeigen soll.  &quot;*&quot; steht für beliebige Zeichen.</translation>
    </message>
    <message>
        <source>&amp;Files</source>
        <translation>&amp;Dateien</translation>
    </message>
    <message>
        <source>&amp;Directories</source>
        <translation>&amp;Verzeichnisse</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>File Vandrel - Recover Erased Files (Release %1)</source>
        <translation>File Vandrel - Gelöschte Dateien wiederherstellen (Version %1)</translation>
    </message>
    <message>
        <source>Error: help not available.</source>
        <translation>Fehler: Die Hilfe ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>Supported Drives</source>
        <translation>Unterstützte Laufwerke</translation>
    </message>
    <message>
        <source>Use FastScan for HPFS</source>
        <translation>FastScan für HPFS verwenden</translation>
    </message>
    <message>
        <source>Thorough scan</source>
        <translation>Gründlicher Suchlauf</translation>
    </message>
    <message>
        <source>Recoverable Files</source>
        <translation>Wiederherstellbare Dateien</translation>
    </message>
    <message>
        <source>Sort</source>
        <translation>Sortieren</translation>
    </message>
    <message>
        <source>By Name</source>
        <translation>Nach Name</translation>
    </message>
    <message>
        <source>By Directory</source>
        <translation>Nach Verzeichnis</translation>
    </message>
    <message>
        <source>By Size</source>
        <translation>Nach Größe</translation>
    </message>
    <message>
        <source>By Long Name</source>
        <translation>Nach langem Namen</translation>
    </message>
    <message>
        <source>By Condition</source>
        <translation>Nach Zustand</translation>
    </message>
    <message>
        <source>Include</source>
        <translation>Einschließen</translation>
    </message>
    <message>
        <source>All Files</source>
        <translation>Alle Dateien</translation>
    </message>
    <message>
        <source>Some Files...</source>
        <translation>Einige Dateien...</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Auswählen</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>Help &amp;index</source>
        <translation>Hilfe&amp;index</translation>
    </message>
    <message>
        <source>&amp;General help</source>
        <translation>&amp;Allgemeine Hilfe</translation>
    </message>
    <message>
        <source>&amp;Using help</source>
        <translation>Hilfe &amp;benutzen</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>Über...</translation>
    </message>
    <message>
        <source>&amp;Scan</source>
        <translation>&amp;Suchlauf</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Search...</source>
        <translation>Suchen...</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>&amp;Recover</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>Recover...</source>
        <translation>Wiederherstellen...</translation>
    </message>
    <message>
        <source>View...</source>
        <translation>Anzeigen...</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Tilgen</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Start Scan</source>
        <translation>Suchlauf starten</translation>
    </message>
    <message>
        <source>Stop Scan</source>
        <translation>Suchlauf anhalten</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Error: No supported drives found.</source>
        <translation>Fehler: Keine unterstützten Laufwerke gefunden.</translation>
    </message>
    <message>
        <source>Scanning drive %1 (%2 Meg)</source>
        <translation>Durchsuche Laufwerk %1 (%2 MB)</translation>
    </message>
    <message>
        <source>Recoverable files:</source>
        <translation>Wiederherstellbare Dateien:</translation>
    </message>
    <message>
        <source>Recovering file </source>
        <translation>Stelle Datei wieder her </translation>
    </message>
    <message>
        <source>Recovering files</source>
        <translation>Stelle Dateien wieder her</translation>
    </message>
    <message>
        <source>Recovering data for viewing</source>
        <translation>Hole Daten zum Anzeigen</translation>
    </message>
    <message>
        <source>Searching for text</source>
        <translation>Suche nach Text</translation>
    </message>
    <message>
        <source>Filtering records</source>
        <translation>Filtere Einträge</translation>
    </message>
    <message>
        <source>File Vandrel - Save Recovery Report</source>
        <translation>File Vandrel - Wiederherstellungsbericht speichern</translation>
    </message>
    <message>
        <source>DFXML reports (*.xml)</source>
        <translation>DFXML-Berichte (*.xml)</translation>
    </message>
    <message>
        <source>Error: the report cannot be saved on the drive being recovered from.</source>
        <translation>Fehler: Der Bericht kann nicht auf dem Laufwerk gespeichert werden, von dem wiederhergestellt wird.</translation>
    </message>
    <message>
        <source>Error: the report could not be saved: %1</source>
        <translation>Fehler: Der Bericht konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Clearing the selected files will prevent you from recovering them in the future.  Do you want to clear them?</source>
        <translation>Wenn Sie die ausgewählten Dateien tilgen, können Sie sie künftig nicht mehr wiederherstellen.  Wollen Sie sie tilgen?</translation>
    </message>
    <message>
        <source>Clearing file </source>
        <translation>Tilge Datei </translation>
    </message>
    <message>
        <source>Clearing files</source>
        <translation>Tilge Dateien</translation>
    </message>
    <message>
        <source>Sorting records</source>
        <translation>Sortiere Einträge</translation>
    </message>
    <message>
        <source>Scan stopped before completion</source>
        <translation>Suchlauf vor dem Ende angehalten</translation>
    </message>
    <message>
        <source>No recoverable files on %1</source>
        <translation>Keine wiederherstellbaren Dateien auf %1</translation>
    </message>
    <message>
        <source>Scan of %1 stopped: not enough memory for more files</source>
        <translation>Suchlauf auf %1 angehalten: nicht genug Speicher für weitere Dateien</translation>
    </message>
    <message>
        <source>Scan of %1 stopped</source>
        <translation>Suchlauf auf %1 angehalten</translation>
    </message>
    <message>
        <source>Scan of %1 complete</source>
        <translation>Suchlauf auf %1 beendet</translation>
    </message>
    <message>
        <source>Search stopped before completion</source>
        <translation>Suche vor dem Ende angehalten</translation>
    </message>
    <message>
        <source>File recovery in progress.
Please wait until file is recovered.</source>
        <translation>Eine Datei wird wiederhergestellt.
Bitte warten Sie, bis sie wiederhergestellt ist.</translation>
    </message>
    <message>
        <source>Disk scanning still in progress.
Do you still want to exit?</source>
        <translation>Der Datenträger wird noch durchsucht.
Wollen Sie trotzdem beenden?</translation>
    </message>
    <message>
        <source>Recovery complete. Check Status. %1 of %2 files were not recovered.</source>
        <translation>Wiederherstellung beendet. Siehe Status. %1 von %2 Dateien nicht wiederhergestellt.</translation>
    </message>
    <message>
        <source>Recovery complete. Check Status.</source>
        <translation>Wiederherstellung beendet. Siehe Status.</translation>
    </message>
    <message>
        <source>Clear complete. Check Status. %1 of %2 files were not cleared.</source>
        <translation>Tilgen beendet. Siehe Status. %1 von %2 Dateien nicht getilgt.</translation>
    </message>
    <message>
        <source>Clear complete. Check Status.</source>
        <translation>Tilgen beendet. Siehe Status.</translation>
    </message>
    <message>
        <source> partition %1</source>
        <translation> Partition %1</translation>
    </message>
    <message>
        <source>Recoverable files on %1 %2 found</source>
        <translation>Wiederherstellbare Dateien auf %1 %2 gefunden</translation>
    </message>
    <message>
        <source>; Some Files in force: %1 of %2 shown</source>
        <translation>; Auswahl „Einige Dateien“ aktiv: %1 von %2 angezeigt</translation>
    </message>
    <message>
        <source>Not cleared</source>
        <translation>Nicht getilgt</translation>
    </message>
</context>
<context>
    <name>PromptedDialog</name>
    <message>
        <source>File Vandrel - Recovering xxxx.yyy</source>
        <translation>File Vandrel - Stelle xxxx.yyy wieder her</translation>
    </message>
    <message>
        <source>Cluster number: </source>
        <translation>Cluster-Nummer: </translation>
    </message>
    <message>
        <source>Remaining clusters: </source>
        <translation>Verbleibende Cluster: </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Searching...</source>
        <translation>Suche...</translation>
    </message>
    <message>
        <source>Match found for &quot;%1&quot;</source>
        <translation>Fundstelle für &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Recovering %1\%2</source>
        <translation>Stelle %1\%2 wieder her</translation>
    </message>
    <message>
        <source>Cluster number: %1</source>
        <translation>Cluster-Nummer: %1</translation>
    </message>
    <message>
        <source>Clusters Remaining: %1 of %2</source>
        <translation>Verbleibende Cluster: %1 von %2</translation>
    </message>
    <message>
        <source>%1 bytes recovered</source>
        <translation>%1 Bytes wiederhergestellt</translation>
    </message>
    <message>
        <source>Error %1 occurred writing data to disk.</source>
        <translation>Fehler %1 beim Schreiben der Daten auf den Datenträger.</translation>
    </message>
    <message>
        <source>Error %1 occurred reading the next cluster.</source>
        <translation>Fehler %1 beim Lesen des nächsten Clusters.</translation>
    </message>
    <message>
        <source>No more free clusters available in forward direction.</source>
        <translation>Vorwärts gibt es keine freien Cluster mehr.</translation>
    </message>
    <message>
        <source>No more free clusters available in backward direction.</source>
        <translation>Rückwärts gibt es keine freien Cluster mehr.</translation>
    </message>
    <message>
        <source>The data that has already been recovered will be discarded if you continue. Do you want to continue?</source>
        <translation>Wenn Sie fortfahren, werden die bereits wiederhergestellten Daten verworfen. Wollen Sie fortfahren?</translation>
    </message>
    <message>
        <source>The search cannot start while other work runs.</source>
        <translation>Die Suche kann nicht beginnen, solange andere Arbeit läuft.</translation>
    </message>
    <message>
        <source>Nothing was cleared: %1.</source>
        <translation>Nichts wurde getilgt: %1.</translation>
    </message>
    <message>
        <source>Clearing the cluster will prevent you from recovering it in the future.  Do you want to clear it?</source>
        <translation>Wenn Sie den Cluster tilgen, können Sie ihn künftig nicht mehr wiederherstellen.  Wollen Sie ihn tilgen?</translation>
    </message>
    <message>
        <source>&amp;ASCII</source>
        <translation>&amp;ASCII</translation>
    </message>
    <message>
        <source>B&amp;inary</source>
        <translation>&amp;Binär</translation>
    </message>
    <message>
        <source>&amp;Recover</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>Skip F&amp;wd</source>
        <translation>&amp;Vorwärts</translation>
    </message>
    <message>
        <source>Skip &amp;Back</source>
        <translation>&amp;Rückwärts</translation>
    </message>
    <message>
        <source>&amp;No More</source>
        <translation>&amp;Nicht mehr</translation>
    </message>
    <message>
        <source>&amp;Go</source>
        <translation>&amp;Los</translation>
    </message>
    <message>
        <source>S&amp;earch...</source>
        <translation>&amp;Suchen...</translation>
    </message>
    <message>
        <source>&amp;Clear</source>
        <translation>&amp;Tilgen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Sto&amp;p</source>
        <translation>Anhalt&amp;en</translation>
    </message>
</context>
<context>
    <name>QtPrompter</name>
    <message>
        <source>Nothing can be cleared here: %1.</source>
        <translation>Hier kann nichts getilgt werden: %1.</translation>
    </message>
    <message>
        <source>Unable to lock the drive. Continuing without locking the drive may result in lost data if programs are currently writing to the drive.

Close all programs using the drive and press Retry. Press Ignore to continue without locking the drive. Press Abort to cancel processing.</source>
        <translation>Das Laufwerk kann nicht gesperrt werden. Ohne Sperre können Daten verloren gehen, wenn Programme gerade auf das Laufwerk schreiben.

Schließen Sie alle Programme, die das Laufwerk benutzen, und wählen Sie Wiederholen. Wählen Sie Ignorieren, um ohne Sperre fortzufahren, oder Abbrechen, um die Bearbeitung abzubrechen.</translation>
    </message>
</context>
<context>
    <name>RowStatuses</name>
    <message>
        <source>Recovered</source>
        <translation>Wiederhergestellt</translation>
    </message>
    <message>
        <source>Recovered to %1</source>
        <translation>Wiederhergestellt nach %1</translation>
    </message>
    <message>
        <source>; the file was cleared: it holds the clear&apos;s stamp</source>
        <translation>; die Datei war getilgt: Sie enthält die Tilgungsmarke</translation>
    </message>
    <message>
        <source>; condition %1: check its contents</source>
        <translation>; Zustand %1: Prüfen Sie ihren Inhalt</translation>
    </message>
    <message>
        <source>Recovered in part</source>
        <translation>Teilweise wiederhergestellt</translation>
    </message>
    <message>
        <source>Recovered in part to %1</source>
        <translation>Teilweise wiederhergestellt nach %1</translation>
    </message>
    <message>
        <source>Not recovered</source>
        <translation>Nicht wiederhergestellt</translation>
    </message>
    <message>
        <source>Not recovered: %1</source>
        <translation>Nicht wiederhergestellt: %1</translation>
    </message>
    <message>
        <source>Cleared</source>
        <translation>Getilgt</translation>
    </message>
</context>
<context>
    <name>SearchDialog</name>
    <message>
        <source>Search the Free Space on a FAT Drive</source>
        <translation>Den freien Platz eines FAT-Laufwerks durchsuchen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Note that the search is case sensitive.</source>
        <translation>Die Suche unterscheidet Groß- und Kleinschreibung.</translation>
    </message>
    <message>
        <source>Please specify search text.</source>
        <translation>Bitte geben Sie einen Suchtext an.</translation>
    </message>
    <message>
        <source>&amp;Search</source>
        <translation>&amp;Suchen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Specify the &amp;text string to search for.</source>
        <translation>Geben Sie den &amp;Text an, nach dem gesucht werden soll.</translation>
    </message>
</context>
<context>
    <name>TargetDirDialog</name>
    <message>
        <source>File Vandrel - Target Directory</source>
        <translation>File Vandrel - Zielverzeichnis</translation>
    </message>
    <message>
        <source>Name the files and the original directories by their long names where the volume keeps them</source>
        <translation>Die Dateien und die ursprünglichen Verzeichnisse mit ihren langen Namen benennen, wo der Datenträger sie bewahrt</translation>
    </message>
    <message>
        <source>Specify the drive and path in which to</source>
        <translation>Geben Sie das Laufwerk und den Pfad an, in den</translation>
    </message>
    <message>
        <source>write the recoverable files.</source>
        <translation>die wiederherstellbaren Dateien geschrieben werden.</translation>
    </message>
    <message>
        <source>Please specify a recovery path.</source>
        <translation>Bitte geben Sie einen Zielpfad an.</translation>
    </message>
    <message>
        <source>Error: path name too long or invalid.</source>
        <translation>Fehler: Pfadname zu lang oder ungültig.</translation>
    </message>
    <message>
        <source>Error: path not found.</source>
        <translation>Fehler: Pfad nicht gefunden.</translation>
    </message>
    <message>
        <source> &amp;Replace files with duplicate names</source>
        <translation> Dateien gleichen Namens &amp;ersetzen</translation>
    </message>
    <message>
        <source> &amp;Append original directory names</source>
        <translation> &amp;Ursprüngliche Verzeichnisnamen anhängen</translation>
    </message>
    <message>
        <source> &amp;Create directory if required</source>
        <translation> Verzeichnis bei &amp;Bedarf anlegen</translation>
    </message>
    <message>
        <source> Use &amp;long names</source>
        <translation> Lange &amp;Namen verwenden</translation>
    </message>
    <message>
        <source> &amp;Save a recovery report</source>
        <translation> Wiederherstellungsbericht &amp;speichern</translation>
    </message>
    <message>
        <source>D&amp;irectory</source>
        <translation>&amp;Verzeichnis</translation>
    </message>
</context>
<context>
    <name>TargetFileDialog</name>
    <message>
        <source>File Vandrel - Target File</source>
        <translation>File Vandrel - Zieldatei</translation>
    </message>
    <message>
        <source>Specify the drive, path and filename in which to</source>
        <translation>Geben Sie Laufwerk, Pfad und Namen der Datei an, in die</translation>
    </message>
    <message>
        <source>write the recoverable data.</source>
        <translation>die wiederherstellbaren Daten geschrieben werden.</translation>
    </message>
    <message>
        <source>Please specify a filename.</source>
        <translation>Bitte geben Sie einen Dateinamen an.</translation>
    </message>
    <message>
        <source>Error: filename too long or invalid.</source>
        <translation>Fehler: Dateiname zu lang oder ungültig.</translation>
    </message>
    <message>
        <source>Filename specified already exists.</source>
        <translation>Die angegebene Datei ist schon vorhanden.</translation>
    </message>
    <message>
        <source>Error: cannot write to the drive.</source>
        <translation>Fehler: Auf das Laufwerk kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source> &amp;Replace file if exists</source>
        <translation> Vorhandene Datei &amp;ersetzen</translation>
    </message>
    <message>
        <source> Pr&amp;ompted Recovery (FAT and exFAT drives only)</source>
        <translation> &amp;Geführte Wiederherstellung (nur FAT- und exFAT-Laufwerke)</translation>
    </message>
    <message>
        <source> &amp;Save a recovery report</source>
        <translation> Wiederherstellungsbericht &amp;speichern</translation>
    </message>
    <message>
        <source>&amp;Path and Filename</source>
        <translation>&amp;Pfad und Dateiname</translation>
    </message>
</context>
<context>
    <name>TextWindow</name>
    <message>
        <source>&amp;Font...</source>
        <translation>S&amp;chriftart...</translation>
    </message>
    <message>
        <source>File Vandrel - Font</source>
        <translation>File Vandrel - Schriftart</translation>
    </message>
</context>
<context>
    <name>Usage</name>
    <message>
        <source>usage: file-vandrel [SOURCE...] [--drive X:=PATH] [--no-devices] [-n] [-r]

The desktop program of File Vandrel: it recovers erased files from FAT, exFAT and HPFS
volumes. Pick a drive and scan it (F5); then view, recover or clear the erased files from the
menus or with a right click. F1 opens the help book at the control that has the focus. The
command line does the same with vandrel.
  SOURCE           an image file, a block device, or PATH@N for partition N (counted from 1)
                   of a partitioned image or disk; the sources get the drive letters from D:
  --drive X:=PATH  gives letter X to a directory, an image or a device (repeatable)
  --no-devices     leaves the machine&apos;s block devices out of the drive map
  -n               does not show the about window at start-up
  -r               ignores the saved window positions and sizes
  --help           shows this text
  --version        shows the version

Exit status: 0 when the window was closed; 2 bad usage, or a drive map that cannot be built.
</source>
        <translation>Aufruf: file-vandrel [QUELLE...] [--drive X:=PFAD] [--no-devices] [-n] [-r]

Das Desktop-Programm von File Vandrel: Es stellt gelöschte Dateien von FAT-, exFAT- und
HPFS-Datenträgern wieder her. Wählen Sie ein Laufwerk und durchsuchen Sie es (F5); dann sehen Sie
die gelöschten Dateien an, stellen sie wieder her oder tilgen sie, über die Menüs oder mit einem
Rechtsklick. F1 öffnet das Hilfebuch beim Bedienelement, das den Fokus hat. Auf der Befehlszeile
tut vandrel dasselbe.
  QUELLE           eine Abbilddatei, ein Blockgerät oder PFAD@N für Partition N (ab 1 gezählt)
                   eines partitionierten Abbilds oder einer Platte; die Quellen erhalten die
                   Laufwerksbuchstaben ab D:
  --drive X:=PFAD  gibt den Buchstaben X einem Verzeichnis, einem Abbild oder einem Gerät
                   (wiederholbar)
  --no-devices     lässt die Blockgeräte des Rechners aus der Laufwerkszuordnung heraus
  -n               zeigt beim Start kein Info-Fenster
  -r               übergeht die gespeicherten Positionen und Größen der Fenster
  --help           zeigt diesen Text
  --version        zeigt die Version

Rückgabewert: 0, wenn das Fenster geschlossen wurde; 2 bei falschem Aufruf oder einer
Laufwerkszuordnung, die sich nicht bilden lässt.
</translation>
    </message>
</context>
<context>
    <name>ViewDialog</name>
    <message>
        <source>File Vandrel - Viewing ...</source>
        <translation>File Vandrel - Anzeige ...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Viewing %1 bytes of %2\%3</source>
        <translation>Anzeige von %1 Bytes aus %2\%3</translation>
    </message>
    <message>
        <source>Viewing results of Search</source>
        <translation>Anzeige der Suchergebnisse</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;ASCII</source>
        <translation>&amp;ASCII</translation>
    </message>
    <message>
        <source>&amp;Binary</source>
        <translation>&amp;Binär</translation>
    </message>
</context>
<context>
    <name>core</name>
    <message>
        <source>Error: can&apos;t open drive</source>
        <translation>Fehler: Das Laufwerk kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Error: can&apos;t open output file</source>
        <translation>Fehler: Die Ausgabedatei kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Error: file too large to recover</source>
        <translation>Fehler: Die Datei ist zu groß zum Wiederherstellen</translation>
    </message>
    <message>
        <source>Error occurred during recovery</source>
        <translation>Fehler bei der Wiederherstellung</translation>
    </message>
    <message>
        <source>Error: no diskette in drive</source>
        <translation>Fehler: Keine Diskette im Laufwerk</translation>
    </message>
    <message>
        <source>Search text not found</source>
        <translation>Suchtext nicht gefunden</translation>
    </message>
    <message>
        <source>Error: can&apos;t lock drive</source>
        <translation>Fehler: Das Laufwerk kann nicht gesperrt werden</translation>
    </message>
    <message>
        <source>Error: the target file already exists</source>
        <translation>Fehler: Die Zieldatei ist schon vorhanden</translation>
    </message>
    <message>
        <source>Error: overwritten: a live file holds its first cluster</source>
        <translation>Fehler: überschrieben: Eine vorhandene Datei belegt ihren ersten Cluster</translation>
    </message>
    <message>
        <source>Error: not enough memory</source>
        <translation>Fehler: Nicht genug Speicher</translation>
    </message>
    <message>
        <source>Not cleared: the FAT copies differ and the volume does not say which is in use</source>
        <translation>Nicht getilgt: Die FAT-Kopien sind verschieden, und der Datenträger sagt nicht, welche gilt</translation>
    </message>
    <message>
        <source>Not cleared: the file&apos;s first cluster lies outside the volume</source>
        <translation>Nicht getilgt: Der erste Cluster der Datei liegt außerhalb des Datenträgers</translation>
    </message>
    <message>
        <source>Not cleared: clearing is not available on exFAT volumes yet</source>
        <translation>Nicht getilgt: Auf exFAT-Datenträgern ist Tilgen noch nicht möglich</translation>
    </message>
    <message>
        <source>Error: unknown request</source>
        <translation>Fehler: Unbekannter Auftrag</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>intact</source>
        <translation>intakt</translation>
    </message>
    <message>
        <source>fragmented?</source>
        <translation>fragmentiert?</translation>
    </message>
    <message>
        <source>overwritten</source>
        <translation>überschrieben</translation>
    </message>
    <message>
        <source>partial</source>
        <translation>teilweise</translation>
    </message>
    <message>
        <source>cleared</source>
        <translation>getilgt</translation>
    </message>
    <message>
        <source>Error: the target disk is full</source>
        <translation>Fehler: Der Zieldatenträger ist voll</translation>
    </message>
    <message>
        <source>Error: the target&apos;s file system is read-only</source>
        <translation>Fehler: Das Dateisystem des Ziels ist nur lesbar</translation>
    </message>
    <message>
        <source>Error: the target may not be written</source>
        <translation>Fehler: Das Ziel darf nicht beschrieben werden</translation>
    </message>
    <message>
        <source>Clear stopped before completion</source>
        <translation>Tilgen vor dem Ende angehalten</translation>
    </message>
    <message>
        <source>Recovery stopped before completion: nothing was kept</source>
        <translation>Wiederherstellung vor dem Ende angehalten: Nichts wurde behalten</translation>
    </message>
    <message>
        <source>Warning: the file was cleared; what was recovered is the clear&apos;s stamp</source>
        <translation>Warnung: Die Datei war getilgt; wiederhergestellt wurde die Tilgungsmarke</translation>
    </message>
    <message>
        <source>File successfully recovered</source>
        <translation>Datei erfolgreich wiederhergestellt</translation>
    </message>
    <message>
        <source>File successfully cleared</source>
        <translation>Datei erfolgreich getilgt</translation>
    </message>
    <message>
        <source>Recovering file %1</source>
        <translation>Stelle Datei %1 wieder her</translation>
    </message>
    <message>
        <source>Clearing file %1</source>
        <translation>Tilge Datei %1</translation>
    </message>
    <message>
        <source>Error %1 occurred reading data from disk.</source>
        <translation>Fehler %1 beim Lesen der Daten vom Datenträger.</translation>
    </message>
    <message>
        <source>Error %1 occurred writing data to disk.</source>
        <translation>Fehler %1 beim Schreiben der Daten auf den Datenträger.</translation>
    </message>
    <message>
        <source>Error: message %1 not found</source>
        <translation>Fehler: Meldung %1 nicht gefunden</translation>
    </message>
    <message>
        <source>Error %1 writing the target file</source>
        <translation>Fehler %1 beim Schreiben der Zieldatei</translation>
    </message>
    <message>
        <source>Warning: file recovered, but its condition is %1: check its contents</source>
        <translation>Warnung: Datei wiederhergestellt, aber ihr Zustand ist %1: Prüfen Sie ihren Inhalt</translation>
    </message>
    <message>
        <source>Warning: only %1 bytes recovered</source>
        <translation>Warnung: Nur %1 Bytes wiederhergestellt</translation>
    </message>
    <message>
        <source>Warning: only %1 bytes recovered. %2</source>
        <translation>Warnung: Nur %1 Bytes wiederhergestellt. %2</translation>
    </message>
    <message>
        <source>overwritten %1%</source>
        <translation>überschrieben %1%</translation>
    </message>
    <message>
        <source>%1, start?</source>
        <translation>%1, Anfang?</translation>
    </message>
    <message>
        <source>directory missing, recovered into %1</source>
        <translation>Verzeichnis fehlt, wiederhergestellt in %1</translation>
    </message>
    <message>
        <source>The main boot region&apos;s checksum fails: read from the backup</source>
        <translation>Die Prüfsumme des Haupt-Bootbereichs stimmt nicht: aus der Sicherung gelesen</translation>
    </message>
    <message>
        <source>the boot sector&apos;s layout of FATs and clusters is impossible</source>
        <translation>die Anordnung von FATs und Clustern im Bootsektor ist unmöglich</translation>
    </message>
    <message>
        <source>the medium ends before the volume&apos;s clusters begin</source>
        <translation>das Medium endet, bevor die Cluster des Datenträgers beginnen</translation>
    </message>
    <message>
        <source>the root directory lies outside the volume&apos;s clusters</source>
        <translation>das Stammverzeichnis liegt außerhalb der Cluster des Datenträgers</translation>
    </message>
    <message>
        <source>the root directory names no allocation bitmap</source>
        <translation>das Stammverzeichnis nennt keine Belegungstabelle</translation>
    </message>
    <message>
        <source>the allocation bitmap lies outside the volume or is too short for its clusters</source>
        <translation>die Belegungstabelle liegt außerhalb des Datenträgers oder ist zu kurz für seine Cluster</translation>
    </message>
    <message>
        <source>the allocation bitmap cannot be read</source>
        <translation>die Belegungstabelle kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>neither boot region of the exFAT volume has a checksum that holds</source>
        <translation>keiner der Bootbereiche des exFAT-Datenträgers hat eine stimmige Prüfsumme</translation>
    </message>
    <message>
        <source>the root directory cannot be read</source>
        <translation>das Stammverzeichnis kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>there is not enough memory for the volume&apos;s bitmap</source>
        <translation>es ist nicht genug Speicher für die Belegungstabelle des Datenträgers da</translation>
    </message>
    <message>
        <source>Scan stopped ... checking files</source>
        <translation>Suchlauf angehalten ... prüfe Dateien</translation>
    </message>
    <message>
        <source>Scan complete ... checking files</source>
        <translation>Suchlauf beendet ... prüfe Dateien</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Directory</source>
        <translation>Verzeichnis</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Long Name</source>
        <translation>Langer Name</translation>
    </message>
    <message>
        <source>Condition</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>source ran short</source>
        <translation>Quelle zu kurz</translation>
    </message>
    <message>
        <source>nothing could be read</source>
        <translation>nichts konnte gelesen werden</translation>
    </message>
    <message>
        <source>read-only file system</source>
        <translation>nur lesbares Dateisystem</translation>
    </message>
    <message>
        <source>disk full</source>
        <translation>Datenträger voll</translation>
    </message>
    <message>
        <source>path not found</source>
        <translation>Pfad nicht gefunden</translation>
    </message>
    <message>
        <source>target exists</source>
        <translation>Ziel vorhanden</translation>
    </message>
    <message>
        <source>target exists and cannot be replaced</source>
        <translation>Ziel vorhanden und nicht ersetzbar</translation>
    </message>
    <message>
        <source>link in the target path</source>
        <translation>Verknüpfung im Zielpfad</translation>
    </message>
    <message>
        <source>access denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>target name too long</source>
        <translation>Zielname zu lang</translation>
    </message>
    <message>
        <source>target lies on the drive being recovered from</source>
        <translation>Ziel liegt auf dem Laufwerk, von dem wiederhergestellt wird</translation>
    </message>
    <message>
        <source>write failed</source>
        <translation>Schreiben fehlgeschlagen</translation>
    </message>
    <message>
        <source>not written out to disk</source>
        <translation>nicht auf den Datenträger geschrieben</translation>
    </message>
    <message>
        <source>file too large to recover</source>
        <translation>Datei zu groß zum Wiederherstellen</translation>
    </message>
    <message>
        <source>overwritten: a live file holds its first cluster</source>
        <translation>überschrieben: Eine vorhandene Datei belegt ihren ersten Cluster</translation>
    </message>
    <message>
        <source>stopped, the part written was removed</source>
        <translation>angehalten, der geschriebene Teil wurde entfernt</translation>
    </message>
    <message>
        <source>not attempted</source>
        <translation>nicht versucht</translation>
    </message>
    <message>
        <source>read error on the source</source>
        <translation>Lesefehler auf der Quelle</translation>
    </message>
    <message>
        <source>not enough memory</source>
        <translation>nicht genug Speicher</translation>
    </message>
    <message>
        <source>the cluster shown lies outside the volume</source>
        <translation>der gezeigte Cluster liegt außerhalb des Datenträgers</translation>
    </message>
    <message>
        <source>the cluster shown is in use</source>
        <translation>der gezeigte Cluster ist belegt</translation>
    </message>
    <message>
        <source>Not enough memory ... listing the files found</source>
        <translation>Nicht genug Speicher ... liste die gefundenen Dateien auf</translation>
    </message>
    <message>
        <source>Scan stopped ... processing data</source>
        <translation>Suchlauf angehalten ... verarbeite Daten</translation>
    </message>
    <message>
        <source>Scan complete ... building list</source>
        <translation>Suchlauf beendet ... erstelle Liste</translation>
    </message>
    <message>
        <source>(root)</source>
        <translation>(Stamm)</translation>
    </message>
    <message>
        <source>nothing was written</source>
        <translation>nichts wurde geschrieben</translation>
    </message>
    <message>
        <source>the clear ended at the first sector past them</source>
        <translation>das Tilgen endete beim ersten Sektor dahinter</translation>
    </message>
    <message>
        <source>the volume&apos;s geometry (%1 sectors per track, %2 heads) cannot be addressed by track writes, which take 1 to 63 sectors per track: nothing was written</source>
        <translation>die Geometrie des Datenträgers (%1 Sektoren je Spur, %2 Köpfe) ist mit Spurschreibzugriffen nicht ansprechbar, die 1 bis 63 Sektoren je Spur verlangen: nichts wurde geschrieben</translation>
    </message>
    <message>
        <source>with %1 sectors per track and %2 heads, track writes reach the disk&apos;s first %3 sectors, and the boot sector puts the volume behind %4 hidden sectors: %5</source>
        <translation>bei %1 Sektoren je Spur und %2 Köpfen erreichen Spurschreibzugriffe die ersten %3 Sektoren der Platte, und der Bootsektor legt den Datenträger hinter %4 verborgene Sektoren: %5</translation>
    </message>
    <message>
        <source>Stopped: %1 of %2 files recovered; the rest were not recovered.</source>
        <translation>Angehalten: %1 von %2 Dateien wiederhergestellt; die übrigen wurden nicht wiederhergestellt.</translation>
    </message>
    <message>
        <source>Stopped: %1 of %2 files done; the rest were not cleared.</source>
        <translation>Angehalten: %1 von %2 Dateien bearbeitet; die übrigen wurden nicht getilgt.</translation>
    </message>
    <message>
        <source>Recovery ended: the target disk is full; %1 of %2 files were not recovered.</source>
        <translation>Wiederherstellung beendet: Der Zieldatenträger ist voll; %1 von %2 Dateien wurden nicht wiederhergestellt.</translation>
    </message>
    <message>
        <source>%1, checksum?</source>
        <translation>%1, Prüfsumme?</translation>
    </message>
    <message>
        <source>%1, no entry</source>
        <translation>%1, kein Eintrag</translation>
    </message>
    <message>
        <source>Warning: start?: the start cluster&apos;s high half reads 0, and a free cluster with the same low half holds data that no other erased file claims: the file may have started there. Check the recovered file&apos;s contents</source>
        <translation>Warnung: Anfang?: Die obere Hälfte des Startclusters lautet 0, und ein freier Cluster mit derselben unteren Hälfte enthält Daten, die keine andere gelöschte Datei beansprucht: Die Datei hat vielleicht dort begonnen. Prüfen Sie den Inhalt der wiederhergestellten Datei</translation>
    </message>
    <message>
        <source>%1 is a %2 container, which is only read; to clear, make a writable raw copy (%3) and clear that</source>
        <translation>%1 ist ein Container (%2), der nur gelesen wird; zum Tilgen legen Sie eine beschreibbare Rohkopie an (%3) und tilgen diese</translation>
    </message>
    <message>
        <source>cat &apos;%1&apos; and its further segments in order into one file</source>
        <translation>cat &apos;%1&apos; und seine weiteren Segmente der Reihe nach in eine Datei</translation>
    </message>
    <message>
        <source>main boot region&apos;s checksum fails: read from the backup</source>
        <translation>die Prüfsumme des Haupt-Bootbereichs stimmt nicht: aus der Sicherung gelesen</translation>
    </message>
    <message>
        <source>neither boot region&apos;s checksum holds</source>
        <translation>die Prüfsumme keines der beiden Bootbereiche stimmt</translation>
    </message>
    <message>
        <source>split raw</source>
        <translation>geteiltes Rohabbild</translation>
    </message>
    <message>
        <source>Warning: the file&apos;s entry set does not hold together (its checksum or name hash fails, or its File entry is gone): its name, size or clusters may be wrong. Check the recovered file&apos;s contents</source>
        <translation>Warnung: Der Eintragssatz der Datei hält nicht zusammen (seine Prüfsumme oder sein Namens-Hash stimmt nicht, oder sein File-Eintrag fehlt): Name, Größe oder Cluster der Datei können falsch sein. Prüfen Sie den Inhalt der wiederhergestellten Datei</translation>
    </message>
</context>
</TS>
