# fish completion for sifterra-cli: options, the values of --sort and --format, and folders for
# the operand.

complete -c sifterra-cli -f -a '(__fish_complete_directories (commandline -ct))'
complete -c sifterra-cli -s m -l mask -x -d 'File-name mask: * any run, ? one character'
complete -c sifterra-cli -s n -l no-subfolders -d 'Scan FOLDER only'
complete -c sifterra-cli -s x -l one-file-system -d 'Stay on the file system of FOLDER'
complete -c sifterra-cli -s w -l word -x -d 'Keep only files whose bytes contain WORD'
complete -c sifterra-cli -s i -l ignore-case -d 'With --word: A-Z match in either case'
complete -c sifterra-cli -s d -l duplicates -d 'Print the sets of identical files'
complete -c sifterra-cli -s t -l threads -x -a '1 2 4 8 16 32 64 100' -d 'At most N worker threads'
complete -c sifterra-cli -s s -l sort -x -d 'Order the list' \
    -a 'name\t"By file name" size\t"By size" path\t"By relative folder"'
complete -c sifterra-cli -s f -l format -x -d 'List format' \
    -a 'txt\t"One full path per line" csv\t"Tab-delimited table" json\t"JSON Lines, names exact"'
complete -c sifterra-cli -s 0 -l print0 -d 'Each full path followed by a NUL byte'
complete -c sifterra-cli -s o -l output -r -F -d 'Write the list to FILE (- for standard output)'
complete -c sifterra-cli -s q -l quiet -d 'No progress line and no summary'
complete -c sifterra-cli -l act -x -d 'With -d: act on every set, keeping one member' \
    -a 'trash\t"Move to the trash" delete\t"Remove" link\t"Hard link to the kept member" reflink\t"Share storage with the kept member"'
complete -c sifterra-cli -l keep -x -d 'With --act: the member kept' \
    -a 'first\t"First in path order" oldest\t"Oldest modification time" newest\t"Newest modification time"'
complete -c sifterra-cli -l protect -x -a '(__fish_complete_directories (commandline -ct))' \
    -d 'With --act: never act on files under DIR'
complete -c sifterra-cli -l dry-run -d 'With --act: print what would be done, change nothing'
complete -c sifterra-cli -l no-cache -d 'Neither read nor write the digest cache'
complete -c sifterra-cli -s h -l help -d 'Show the help'
complete -c sifterra-cli -l version -d 'Show the version'
