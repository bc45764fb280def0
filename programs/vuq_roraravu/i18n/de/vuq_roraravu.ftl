# Nur wenige Einträge: die Oberfläche zeigt auf Deutsch die englischen Texte.
app-title = VUQ Roraravu
app-description = Bildschirmaufnahme für den Desktop
