eval 'exec /usr/bin/perl  -S $0 ${1+"$@"}'
if 0; # not running under some shell

# tuk.pl - the bootstrap of a packed program.
#
# The script host compiles this text in and runs it as "-e" with the user's
# arguments after "--"; perl can also run it as a plain file. Until the FILE
# records of the archive are loaded there is no Perl library at all, so
# everything up to that point uses built-in Perl only: no strict, no
# warnings, no modules (optional ones are tried inside eval).
#
# All of the work happens in the one BEGIN block near the end, inside one
# error trap; the trapped error is raised again in the run phase. The END
# block (the clean-up of a clean-mode private directory) is compiled before
# the BEGIN block because the packed program normally exits inside it.
#
# Used as a library: define the sub __tuk_pl::LIBRARY_ONLY before loading
# the file (`sub __tuk_pl::LIBRARY_ONLY {} do "/abs/path/tuk.pl"`). The
# BEGIN block then only fills the platform table %Config, the END block
# stays inert, and every routine below can be called as __tuk_pl::name.
# Tools and tests use the layout readers and record writers that way, so
# the packed file layout has this one definition.

package __tuk_pl;

# Script-wide state, read by later steps and by tests through the package.
# Only declarations here: top-level assignments would run after BEGIN.
our ($progname, $tuk_temp, $quiet, $logfh, $boot_pid, %Config);
# The archive: where it starts, where its zip starts, and the FILE-record
# modules not loaded yet (record path to ModuleCache entry).
our ($data_pos, $start_pos, %require_list);
# Records used before their CRC-32 was checked (see _check_records): the
# libraries this run wrote (file name to [record path, CRC, content]), and
# the modules it served ([record path, CRC, content, file written or undef]).
our (%unchecked, @unchecked_modules);
# The file examined for an archive ($progname may become a script to run).
our $program_file;
# Set by the loader's options: library archives for TUK->import (-A, the
# last given first), the writer's output file (-O), bundle mode ("site" for
# -b, "all" for -B) and cache name (-T).
our (@tuk_args, $out, $bundle, $cache_name);

#--------------------------------------------------------------------------
# Packed file layout: loader, FILE records, zip, 58-byte archive trailer.
# Every integer is an unsigned 32-bit big-endian number.
#--------------------------------------------------------------------------

# LF "TUK.pm" LF, kept as escapes so this text never holds the magic itself.
sub _archive_magic { "\012TUK.pm\012" }

# Locates the packed archive of an open file by searching windows of the
# last 512, 1024, ... 262144 bytes for the magic (the one nearest the end
# wins). Returns the archive start, or undef when there is no magic or the
# archive length points before the start of the file.
sub _locate_archive {
    my ($fh, $size, $name) = @_;
    $name = $progname unless defined $name;
    my $magic = _archive_magic();
    my ($window, $buf, $at) = (512);
    while (1) {
        $window = $size if $window > $size;
        seek($fh, $size - $window, 0)
            or die qq{seek failed on "$name": $!};
        my $got = read($fh, $buf, $window);
        die qq{read failed on "$name": $!} unless defined $got && $got == $window;
        $at = rindex($buf, $magic);
        # The limit test follows the read: 262144 is the last window read.
        last if $at >= 0 || $window == $size || $window > 131072;
        $window *= 2;
    }
    return undef if $at < 0;

    my $length_pos = $size - $window + $at - 4;
    my $length_field;
    seek($fh, $length_pos, 0) or die qq{seek failed on "$name": $!};
    my $got = read($fh, $length_field, 4);
    die qq{read failed on "$name": $!} unless defined $got && $got == 4;
    my $start = $length_pos - unpack('N', $length_field);
    return $start >= 0 ? $start : undef;
}

# Reads the cache name of the archive trailer: the 41-byte field at 58
# bytes before the end, with every NUL byte removed. undef when the six
# bytes at 18 before the end are not NUL and "CACHE".
sub _read_cache_name {
    my ($fh, $size) = @_;
    my ($tag, $field);
    return undef unless defined $size && $size >= 58;
    return undef unless seek($fh, $size - 18, 0) && read($fh, $tag, 6) == 6;
    return undef unless $tag eq "\0CACHE";
    return undef unless seek($fh, $size - 58, 0) && read($fh, $field, 41) == 41;
    $field =~ tr/\0//d;
    return $field;
}

# Walks the FILE records from the archive start, calling $each->($name,
# $content) for each one. Returns the 4 bytes that ended the walk and their
# position; the handle is left after them. Nothing is checked: a record cut
# short by the end of the file has a shorter content.
sub _walk_file_records {
    my ($fh, $start, $each) = @_;
    my $size = -s $fh;
    my ($marker, $pos, $field, $name, $content) = ('');
    seek($fh, $start, 0);
    $pos = tell($fh);
    read($fh, $marker, 4);
    while ($marker eq 'FILE') {
        read($fh, $field, 4);
        read($fh, $name, _bounded_length($fh, $size, $field));
        read($fh, $field, 4);
        read($fh, $content, _bounded_length($fh, $size, $field));
        $each->($name, $content) if $each;
        $pos = tell($fh);
        $marker = '';
        read($fh, $marker, 4);
    }
    return ($marker, $pos);
}

# A length field, but never more than what is left of the file, so that a
# damaged record cannot make a read allocate gigabytes.
sub _bounded_length {
    my ($fh, $size, $field) = @_;
    my $length = length($field) == 4 ? unpack('N', $field) : 0;
    my $left = $size - tell($fh);
    $left = 0 if $left < 0;
    return $length > $left ? $left : $length;
}

# The zip starts where the record walk ended, when a local header is there.
sub _locate_zip {
    my ($marker, $pos) = @_;
    return $marker eq "PK\003\004" ? $pos : undef;
}

# Splits a record name into its CRC prefix (8 lowercase hex digits, or
# undef when the prefix is missing) and its path.
sub _split_record_name {
    my ($name) = @_;
    return ($1, $2) if $name =~ m{\A([0-9a-f]{8})/(.*)\z}s;
    return (undef, $name);
}

# One FILE record under a complete name (CRC prefix included).
sub _file_record_named {
    my ($name, $content) = @_;
    return 'FILE' . pack('N', length $name) . $name
         . pack('N', length $content) . $content;
}

# One FILE record for a path; the CRC-32 comes from the zip library, which
# is loaded by the time anything writes records.
sub _file_record {
    my ($path, $content) = @_;
    require Archive::Zip;
    my $crc = sprintf('%08x', Archive::Zip::computeCRC32($content));
    return _file_record_named("$crc/$path", $content);
}

# The archive trailer. $body_length counts the bytes written after the
# loader (FILE records and zip); the archive length adds the cache name
# field and "CACHE". The name is cut to 40 bytes so its field ends in NUL.
sub _archive_trailer {
    my ($cache_name, $body_length) = @_;
    $cache_name = '' unless defined $cache_name;
    return pack('a41', substr($cache_name, 0, 40)) . 'CACHE'
         . pack('N', $body_length + 41 + 5) . _archive_magic();
}

# Lowercase hex digest of a whole file: SHA-1 through Digest::SHA or
# Digest::SHA1, else MD5; undef when no digest module loads or the file
# cannot be read.
sub _file_digest {
    my ($path) = @_;
    my $ctx;
    if (eval { require Digest::SHA; 1 }) {
        $ctx = Digest::SHA->new(1);
        # These two releases read a handle wrongly; give them the name.
        if ($Digest::SHA::VERSION eq '5.38' || $Digest::SHA::VERSION eq '5.39') {
            return eval { lc $ctx->addfile($path, 'b')->hexdigest };
        }
    }
    elsif (eval { require Digest::SHA1; 1 }) { $ctx = Digest::SHA1->new }
    elsif (eval { require Digest::MD5; 1 })  { $ctx = Digest::MD5->new }
    else { return undef }
    open(my $fh, '<', $path) or return undef;
    binmode $fh;
    return eval { lc $ctx->addfile($fh)->hexdigest };
}

#--------------------------------------------------------------------------
# Environment, program name and private directory (steps 2 to 6).
#--------------------------------------------------------------------------

# The platform table, chosen by the operating system name.
sub _platform_config {
    my ($os) = @_;
    return (
        path_sep => ($os =~ /^MSWin/ ? ';' : ':'),
        _exe     => ($os =~ /^(?:MSWin|OS2|cygwin)/ ? '.exe' : ''),
        _delim   => ($os =~ /^MSWin/ || $os =~ /OS2/ ? "\\" : '/'),
    );
}

# Takes over the environment that the launcher or the script host prepared
# (TUK_INITIALIZED "1"), or resets it as they would have. Ends with
# TUK_INITIALIZED at 2 either way, so a child started without a launcher
# resets again.
sub _tuk_init_env {
    my $before = $ENV{TUK_INITIALIZED};
    $ENV{TUK_INITIALIZED} = 2;
    return if defined $before && $before eq '1';

    delete @ENV{qw(TUK_SPAWNED TUK_TEMP TUK_CLEAN TUK_DEBUG TUK_CACHE
                   TUK_PROGNAME TUK_ARGC TUK_ARGV_0)};
    for my $key (qw(TMPDIR TEMP CLEAN DEBUG)) {
        $ENV{"TUK_$key"} = $ENV{"TUK_GLOBAL_$key"} if exists $ENV{"TUK_GLOBAL_$key"};
    }
    if ($ENV{TUK_TEMP}) {
        delete $ENV{TUK_CLEAN};
    }
    elsif (!exists $ENV{TUK_GLOBAL_CLEAN}) {
        # The packed file writer fills the spaces of this slot in place.
        my $slot = "__ENV_TUK_CLEAN__               ";
        $ENV{TUK_CLEAN} = $1 if substr($slot, 17) =~ /^TUK_CLEAN=(\S+)/;
    }
}

sub _first_line {
    my ($text) = @_;
    return defined $text && $text =~ /(.+)/ ? $1 : undef;
}

# Settles $progname: the program file that holds the archive. A name that
# points into the private directory (the extracted script host) becomes a
# bare name looked for on PATH.
sub _set_progname {
    my ($delim, $exe) = @Config{qw(_delim _exe)};
    $progname = _first_line($ENV{TUK_PROGNAME});
    $progname = $0 unless $progname;

    if ($ENV{TUK_TEMP} && index($progname, $ENV{TUK_TEMP}) >= 0) {
        $progname =~ s/.*\Q$delim\E//s;
    }
    if (!$ENV{TUK_PROGNAME} || index($progname, $delim) >= 0) {
        if (open(my $fh, '<', $progname) && -s $progname) {
            return;
        }
        if (-f "$progname$exe" && -s _) {
            $progname .= $exe;
            return;
        }
    }
    for my $dir (split /\Q$Config{path_sep}\E/, (defined $ENV{PATH} ? $ENV{PATH} : '')) {
        next if exists $ENV{TUK_TEMP} && $ENV{TUK_TEMP} eq $dir;
        $dir =~ s/\Q$delim\E\z//;
        for my $candidate ("$dir$delim$progname$exe", "$dir$delim$progname") {
            if (-f $candidate && -s _) {
                $progname = $candidate;
                return;
            }
        }
    }
}

# Makes $progname and TUK_PROGNAME absolute before the archive is mounted;
# $0 keeps the name as given.
sub _fix_progname {
    my $delim = $Config{_delim};
    $progname = $ENV{TUK_PROGNAME} unless $progname;
    $0 = $progname;
    $progname = ".$delim$progname" if index($progname, $delim) < 0;

    my $pwd = defined &Cwd::getcwd      ? Cwd::getcwd()
            : defined &Win32::GetCwd    ? Win32::GetCwd()
            :                             `pwd`;
    $pwd = '' unless defined $pwd;
    $pwd =~ s/\r?\n\z//;
    # Without a current directory the name stays relative rather than
    # being turned into a wrong absolute one.
    if (length $pwd && $progname =~ /\A\.\.?\Q$delim\E/) {
        $progname = "$pwd$delim$progname";
    }
    $ENV{TUK_PROGNAME} = $progname;
}

# The user name, with everything but letters, digits and "_" made "_",
# as the lowercase hex of its bytes.
sub _hex_user_name {
    my ($name) = @_;
    $name =~ s/[^A-Za-z0-9_]/_/g;
    return unpack('H*', $name);
}

sub _user_name {
    my $name;
    if (defined &Win32::LoginName) {
        $name = Win32::LoginName();
    }
    elsif ($^O ne 'MSWin32') {
        $name = eval { (getpwuid($>))[0] };
    }
    return $name || $ENV{USERNAME} || $ENV{USER} || 'SYSTEM';
}

# The user directory sits in a shared temporary directory and what is in
# it gets loaded and run: it must be our own real directory, closed to
# everybody else.
sub _check_private_subdir {
    my ($dir) = @_;
    return if $^O eq 'MSWin32';
    my @st = lstat $dir;
    return if @st && -d _ && $st[4] == $> && ($st[2] & 077) == 0;
    die "private subdirectory $dir is unsafe (please remove it and retry your operation)\n";
}

# Settles the private directory into which _tempfile writes: TUK_TEMP as
# given, or a "cache-" directory named after the archive (or the file's
# digest), or in clean mode a "temp-" directory for this process.
sub _set_tuk_temp {
    my $first = _first_line($ENV{TUK_TEMP});
    if (defined $first) {
        $tuk_temp = $first;
        return;
    }
    my $delim = $Config{_delim};
    my @candidates = map { $ENV{$_} } qw(TUK_TMPDIR TMPDIR TEMPDIR TEMP TMP);
    push @candidates, 'C:\\TEMP' if $^O =~ /^MSWin/;
    push @candidates, '/tmp', '.';

    for my $base (@candidates) {
        next unless defined $base && -d $base && -w _;
        my $user_dir = "$base${delim}tuk-" . _hex_user_name(_user_name());
        mkdir($user_dir, 0700);
        _check_private_subdir($user_dir);

        my $mtime = (stat $progname)[9];
        my $dir;
        if (!$ENV{TUK_CLEAN} && $mtime) {
            my $name;
            if (open(my $fh, '<', $progname)) {
                binmode $fh;
                $name = _read_cache_name($fh, -s $fh);
                close $fh;
            }
            $name = _file_digest($progname) unless defined $name;
            $name = $mtime unless defined $name;
            $dir = "$user_dir${delim}cache-$name";
        }
        else {
            $ENV{TUK_CLEAN} = 1;
            $dir = "$user_dir${delim}temp-$$";
        }
        $ENV{TUK_TEMP} = $dir;
        mkdir($dir, 0700);
        last;
    }
    $tuk_temp = _first_line($ENV{TUK_TEMP}) if $ENV{TUK_TEMP};
}

# Writes a file into the private directory unless it is there already. It
# is written under a name of this process and then linked into place, which
# never replaces an existing file: nobody sees a partly written file, and
# of two processes writing the same name one complete copy wins. $check,
# when given, runs first, only when the file is to be written.
sub _tempfile {
    my ($name, $contents, $mode, $check) = @_;
    # Without a private directory the path would point at the root.
    die "can't write $name: no private directory is known\n"
        unless defined $tuk_temp && length $tuk_temp;
    my $full = "$tuk_temp/$name";
    return $full if -e $full;
    $check->() if $check;

    my $tmp = "$full.$$";
    open(my $fh, '>', $tmp) or die "can't write $tmp: $!";
    binmode $fh;
    unless ((print {$fh} $contents) && close($fh)) {
        # A short copy must never reach the final name: later runs trust it.
        my $error = "$!";
        close $fh;
        unlink $tmp;
        die "can't write $tmp: $error";
    }
    chmod($mode, $tmp) if defined $mode;
    _rename_noreplace($tmp, $full);
    return $full;
}

sub _rename_noreplace {
    my ($from, $to) = @_;
    my $done = link($from, $to);
    # A file system without hard links: rename, unless the file appeared.
    $done = rename($from, $to) if !$done && !-e $to;
    unlink $from;
    return $done;
}

# Progress messages, one line each, unless quiet.
sub outs {
    return if $quiet;
    my $fh = $logfh || \*STDOUT;
    print {$fh} join(' ', @_), "\n";
}

# Appends the interpreter's configured library directories to @INC.
sub init_inc {
    require Config;
    push @INC, grep { defined } map { $Config::Config{$_} }
        qw(archlibexp privlibexp sitearchexp sitelibexp vendorarchexp vendorlibexp);
}

# An error text "_TK_EXIT_(n)..." ends the process with status n and no
# message; any other error is raised again.
sub _exit_or_raise {
    my ($error) = @_;
    exit($1) if $error =~ /\A_TK_EXIT_\((\d+)\)/;
    die $error if $error;
}

#--------------------------------------------------------------------------
# Loading the FILE records (step 7). Until the records are loaded there is
# no library: the modules of the records are served by a hook of our own.
#--------------------------------------------------------------------------

# CRC-32 (zip's) in eight lowercase hex digits: for records whose name
# lacks the prefix (files named after it must still differ by content), and
# to check the prefix of the others. zlib's routine once its module is
# loaded from the records; until then the same sum in Perl.
our @crc_table;
sub _crc32_hex {
    my ($data) = @_;
    return sprintf('%08x', Compress::Raw::Zlib::crc32($data))
        if defined &Compress::Raw::Zlib::crc32;
    @crc_table = map {
        my $c = $_;
        $c = $c & 1 ? 0xEDB88320 ^ ($c >> 1) : $c >> 1 for 1 .. 8;
        $c;
    } 0 .. 255 unless @crc_table;
    my $crc = 0xFFFFFFFF;
    $crc = $crc_table[($crc ^ $_) & 0xFF] ^ ($crc >> 8) for unpack('C*', $data);
    return sprintf('%08x', $crc ^ 0xFFFFFFFF);
}

# Stops the run on a damaged program file.
sub _damaged {
    my ($what) = @_;
    die "$progname is damaged: $what; replace it with an intact copy\n";
}

# A record's content must match the CRC-32 of its name: a damaged library
# would crash the program, a damaged module would fail somewhere far from
# the cause, and either, written under its CRC name, would spoil the
# private directory for an intact copy of the program. A file this run
# wrote for a damaged record goes again.
sub _check_record {
    my ($path, $crc, $content, $file) = @_;
    return if _crc32_hex($content) eq $crc;
    unlink $file if defined $file;
    _damaged(qq{its FILE record "$path" does not match its CRC-32});
}

# Summing every record in Perl would cost a first run a third of its time,
# so the records are checked once zlib's routine is loaded from them (at
# the end of step 7), except a library that is loaded before: that one is
# checked in Perl when DynaLoader is about to load it (_check_library). A
# damaged module may make step 7 fail first; the records are then checked
# before its error is reported, so the damage is named.
sub _check_library {
    my ($file) = @_;
    my $record = delete $unchecked{$file} or return;
    _check_record(@$record, $file);
}

sub _check_records {
    _check_library($_) for sort keys %unchecked;
    _check_record(@{ shift @unchecked_modules }) while @unchecked_modules;
}

# What the bootstrap does with a record path: "library" (written into the
# private directory under its CRC and extension), "shlib" (written under
# its own file name) or "module" (kept in memory and loaded). The extension
# is looked for in the last path component only, so that a "." in a
# directory never makes a file name with a directory part.
sub _record_kind {
    my ($path, $have_temp) = @_;
    my ($ext) = $path =~ m{(\.[^./]*)\z};
    return ('library', $ext) if defined $ext && $ext !~ /\A\.(?:pm|pl|ix|al)\z/i;
    return ('shlib') if $path =~ m{\A/?shlib/} && $have_temp;
    return ('module');
}

sub _add_file_record {
    my ($name, $content) = @_;
    outs(qq{Unpacking file "$name"...});
    my ($crc, $path) = _split_record_name($name);
    my $check = defined $crc ? sub { _check_record($path, $crc, $content) } : undef;
    $crc = _crc32_hex($content) unless defined $crc;
    my ($kind, $ext) = _record_kind($path, defined $ENV{TUK_TEMP});
    if ($kind eq 'library') {
        my $later = $check && sub { $unchecked{"$tuk_temp/$crc$ext"} = [ $path, $crc, $content ] };
        my $file = _tempfile("$crc$ext", $content, 0755, $later);
        $TUK::Heavy::FullCache{$path} = $file;
        $TUK::Heavy::FullCache{$file} = $path;
    }
    elsif ($kind eq 'shlib') {
        my $file = _tempfile((split m{/}, $path)[-1], $content, 0755, $check);
        outs("SHLIB: $file\n");
    }
    else {
        my $entry = { buf => $content, crc => $crc, name => $path };
        $TUK::Heavy::ModuleCache{$path} = $require_list{$path} = $entry;
    }
}

# The module hook, in front of @INC while the records load. It serves a
# record by its path, or else any record whose path ends with the name
# asked for. In clean mode, once IO::File is there, the text goes through
# an anonymous file; otherwise through its CRC-named file, which later runs
# of the same packed file reuse.
sub _file_record_hook {
    my ($hook, $name) = @_;
    return if ref $name || !$name;
    my $entry = delete $require_list{$name};
    unless ($entry) {
        for my $path (keys %require_list) {
            next unless length($path) >= length($name)
                     && substr($path, -length($name)) eq $name;
            $entry = delete $require_list{$path};
            last;
        }
        return unless $entry;
    }
    $INC{$name} = sprintf('/loader/0x%x/%s', 0 + $entry, $name);

    my @record = @{$entry}{qw(name crc buf)};
    if ($ENV{TUK_CLEAN} && defined &IO::File::new) {
        push @unchecked_modules, \@record;
        my $fh = IO::File->new_tmpfile or die "$!";
        binmode $fh;
        print {$fh} $entry->{buf};
        seek($fh, 0, 0);
        return $fh;
    }
    my $later = sub { push @unchecked_modules, [ @record, "$tuk_temp/$entry->{crc}.pm" ] };
    my $file = _tempfile("$entry->{crc}.pm", $entry->{buf}, undef, $later);
    open(my $fh, '<', $file) or die "can't read $file: $!";
    binmode $fh;
    return $fh;
}

# The FILE records end where the zip begins, or else where the archive
# trailer does (its cache name field, whose last byte is NUL, then "CACHE").
# A walk that ends anywhere else went astray in a damaged archive; without
# this check the program would run as a loader without a zip, taking the
# user's arguments as its own options and the name of a script to run.
# The handle stays after the 4 bytes that ended the walk.
sub _check_walk_end {
    my ($fh, $marker, $pos) = @_;
    return if $marker eq "PK\003\004";
    my $tag = '';
    seek($fh, $pos + 40, 0) && read($fh, $tag, 6);
    seek($fh, $pos + length $marker, 0);
    _damaged("its FILE records end at byte $pos on neither a zip nor the archive trailer")
        unless $tag eq "\0CACHE";
}

# Loads the modules of the FILE records through the hook.
sub _load_record_modules {
    # IO's library is found through FullCache only once the DynaLoader
    # wrapper is in; the hook's anonymous files need IO::File.
    require XSLoader;
    require TUK::Heavy;
    require Carp::Heavy;
    require Exporter::Heavy;
    TUK::Heavy::_init_dynaloader();
    # Every extension library is loaded through DynaLoader's dl_load_file.
    my $dl_load_file = \&DynaLoader::dl_load_file;
    local *DynaLoader::dl_load_file = sub { _check_library($_[0]); goto &$dl_load_file }
        if defined &DynaLoader::dl_load_file;
    require IO::File;
    while (%require_list) {
        my ($path) = sort keys %require_list;
        unless (exists $INC{$path} || index($path, 'BSDPAN') >= 0) {
            if ($path =~ /\.pm\z/i) {
                require $path;
            }
            elsif ($path !~ /sitecustomize\.pl\z/) {
                do $path;
                die $@ if $@;
            }
        }
        delete $require_list{$path};
    }
}

# Step 7: finds the archive of the program file, reads its FILE records,
# loads every module among them and notes where the zip starts. The
# program file stays open as _FH: the zip is read through it later.
sub _load_file_records {
    local $SIG{__WARN__} = sub { };
    $program_file = $progname;
    open(_FH, '<', $progname) or return;
    binmode _FH;
    my $start = _locate_archive(\*_FH, -s _FH, $progname);
    return unless defined $start;
    $data_pos = $start;
    my @records;
    my ($marker, $pos) = _walk_file_records(\*_FH, $start, sub { push @records, [@_] });
    _check_walk_end(\*_FH, $marker, $pos);
    _add_file_record(@$_) for splice @records;

    unshift @INC, \&_file_record_hook;
    unless (eval { _load_record_modules(); 1 }) {
        my $error = $@;
        _check_records();
        die $error;
    }
    _check_records();
    @INC = grep { !(ref $_ && $_ == \&_file_record_hook) } @INC;

    $start_pos = _locate_zip($marker, $pos);
}

#--------------------------------------------------------------------------
# Mounting the zip and starting the program (steps 10 to 12).
#--------------------------------------------------------------------------

# The file name under which a zip member goes into the private directory
# as a native library: "shlib/", optionally the interpreter's version and
# architecture name, then a file name. undef for any other member.
sub _shlib_file_name {
    my ($member_name, $version, $archname) = @_;
    return $member_name =~ m{\A/?shlib/(?:\Q$version\E/)?(?:\Q$archname\E/)?([^/]+)\z}
        ? $1 : undef;
}

# Native libraries the zip carries for its extensions go into the private
# directory, where the dynamic loader finds them. A file of the member's
# size is taken as in place. A fresh copy is written beside and moved into
# place whole: on a first run one complete copy wins, and a copy of
# another size is replaced in one step.
sub _extract_shlibs {
    my ($zip) = @_;
    my ($version, $archname) = @Config::Config{qw(version archname)};
    for my $member ($zip->members) {
        next if $member->isDirectory;
        my $name = $member->fileName;
        my $file = _shlib_file_name($name, $version, $archname);
        next unless defined $file;
        my $dest = "$ENV{TUK_TEMP}$Config{_delim}$file";
        if (-f $dest && -s _ == $member->uncompressedSize) {
            outs(qq{Skipping "$name" since it already exists at "$dest"});
            next;
        }
        outs(qq{Extracting "$name" to "$dest"});
        my $tmp = "$dest.$$";
        # Only a whole copy (see TUK::Heavy::_extracted_intact) goes in.
        if ($member->extractToFileNamed($tmp) == Archive::Zip::AZ_OK()
            && TUK::Heavy::_extracted_intact($member, $tmp)) {
            if (-e $dest) { rename($tmp, $dest) or unlink $tmp }
            else          { _rename_noreplace($tmp, $dest) }
        }
        else {
            unlink $tmp;
        }
        chmod(0555, $dest) if $^O eq 'hpux';
    }
}

# Step 10: opens the zip in place, through a second handle on the program
# file's descriptor, and registers it as the program's own archive.
sub _mount_zip {
    _fix_progname();
    require TUK;
    TUK::Heavy::_init_dynaloader();
    require File::Find;
    require Archive::Zip;
    open(my $zip_fh, '<&=', fileno(_FH)) or die "$!: $@";
    binmode $zip_fh;
    my $zip = Archive::Zip->new;
    # The zip library's own report, a backtrace on standard error, would
    # bury the one line that matters.
    my $zip_error = '';
    my $previous = Archive::Zip::setErrorHandler(sub { $zip_error = "$_[0]" });
    my $status = $zip->readFromFileHandle($zip_fh, $progname);
    Archive::Zip::setErrorHandler($previous);
    if ($status != Archive::Zip::AZ_OK()) {
        $zip_error =~ s/\s+\z//;
        _damaged("its zip cannot be read ($zip_error)");
    }
    push @TUK::LibCache, $zip;
    $TUK::LibCache{$progname} = $zip;

    $quiet = !$ENV{TUK_DEBUG};
    outs(qq{\$ENV{TUK_TEMP} = "$ENV{TUK_TEMP}"});
    _extract_shlibs($zip) if defined $ENV{TUK_TEMP};
}

# Step 11: without a zip of its own the program file is a general loader,
# and the first argument names the program.
sub _program_from_arguments {
    die "Usage: $0 [ -Alib.tuk ] [ -Idir ] [ -Mmodule ] [ src.tuk ] [ program.pl ]\n"
      . "$0 [ -B|-b ] [-Ooutfile] src.tuk\n" unless @ARGV;
    $ENV{TUK_PROGNAME} = $progname = $0 = shift @ARGV;
}

# Without a packed archive the runtime can only come from perl's library
# directories. A packed program whose archive was cut off ends up here with
# its user's arguments, so a missing runtime is reported as what it most
# likely means.
sub _require_runtime {
    my ($module) = @_;
    (my $file = "$module.pm") =~ s{::}{/}g;
    return 1 if eval { require $file; 1 };
    die $@ if defined $data_pos || $@ !~ /\ACan't locate \Q$file\E in \@INC/;
    die "$program_file carries no packed archive (is the file cut short or damaged?),"
      . " and no $module is installed to run it without one\n";
}

# Step 12: the archive runtime runs an archive (the packed program's own
# zip, or an archive named as the program) inside TUK->import, and the
# process ends there. Otherwise the program is a script file.
sub _start_program {
    package main;
    __tuk_pl::_require_runtime('TUK');
    unshift @INC, \&TUK::find_tuk;
    TUK->import(@__tuk_pl::tuk_args);

    my $program = $__tuk_pl::progname;
    die qq{tuk.pl: Can't open perl script "$program": No such file or directory\n}
        unless -e $program;
    # The current directory is no longer in @INC, so a relative name is
    # run as the file the check above found, as "./name" (the path perl
    # used to find through "." at the end of @INC).
    my $path = $program =~ m{\A(?:/|\.\.?/)} ? $program : "./$program";
    # do() reports an unreadable file only in $!, which would end the run
    # with success.
    open(my $check, '<', $path)
        or die qq{tuk.pl: Can't open perl script "$program": $!\n};
    close $check;
    do $path;
    __tuk_pl::_exit_or_raise($@);
}

#--------------------------------------------------------------------------
# The loader's own options (step 8).
#--------------------------------------------------------------------------

# A program file without a zip is a general loader and packer and reads
# loader options as they stand; a packed program reads them only behind a
# first argument "--tuk-options", which goes.
sub _option_mode {
    return 1 unless defined $start_pos;
    return 0 unless @ARGV && $ARGV[0] eq '--tuk-options';
    shift @ARGV;
    return 1;
}

# The TUK::Dist routine behind a dist letter, or undef.
sub _dist_routine {
    my ($letter) = @_;
    my %routine = (p => 'blib_to_tuk', i => 'install_tuk', u => 'uninstall_tuk',
                   s => 'sign_tuk', v => 'verify_tuk');
    return $routine{$letter};
}

# Reads "-<letter><value>" words from the front of the arguments until one
# of another form. The -I directories go in front of @INC only when the
# reading ends, so a -M before or after them loads from the list as it was.
sub _read_loader_options {
    if (@ARGV && $ARGV[0] eq '--reuse') {
        shift @ARGV;
        my $value = shift @ARGV;
        $ENV{TUK_APP_REUSE} = defined $value ? $value : '';
        return;
    }
    my @inc;
    while (@ARGV && $ARGV[0] =~ /\A-([AIMOBLbqpiusTv])(.*)\z/s) {
        my ($letter, $value) = ($1, $2);
        if (my $routine = _dist_routine($letter)) {
            shift @ARGV;
            _run_dist_command($routine);
        }
        if    ($letter eq 'I') { push @inc, $value }
        elsif ($letter eq 'M') { eval "package main; use $value; 1" }
        elsif ($letter eq 'A') { unshift @tuk_args, $value }
        elsif ($letter eq 'O') { $out = $value }
        elsif ($letter eq 'b') { $bundle = 'site' }
        elsif ($letter eq 'B') { $bundle = 'all' }
        elsif ($letter eq 'q') { $quiet = 1 }
        elsif ($letter eq 'T') { $cache_name = $value }
        elsif ($letter eq 'L') { _open_log($value) }
        shift @ARGV;
    }
    unshift @INC, @inc;
}

sub _open_log {
    my ($file) = @_;
    open(my $fh, '>>', $file) or die "XXX: Cannot open log: $!";
    # Line by line, so the log is complete however the process ends.
    my $previous = select($fh);
    $| = 1;
    select($previous);
    $logfh = $fh;
}

# A dist command takes every argument after its letter and ends the
# process with status 0, whatever the routine returns; a routine that
# dies ends it as any bootstrap error does.
sub _run_dist_command {
    my ($routine) = @_;
    delete $ENV{TUK_TEMP};
    init_inc();
    _require_runtime('TUK::Dist');
    my $code = \&{"TUK::Dist::$routine"};
    my @args = @ARGV;
    if (@args) { $code->($_) for @args }
    else       { $code->() }
    exit 0;
}

#--------------------------------------------------------------------------
# The packed file writer (step 9): the running program's loader, with the
# source archive's "tuk:" settings in its environment slots, then FILE
# records of everything loaded (with -b or -B), the source archive as the
# zip, and the trailer.
#--------------------------------------------------------------------------

sub _write_packed_file {
    require IO::File;
    require Archive::Zip;
    my $source = shift @ARGV;
    my $zip = defined $source ? _read_source_archive($source) : undef;
    my %settings = $zip ? _tuk_settings(_member_text($zip, 'META.yml')) : ();
    _check_zip_start($source) if defined $source;
    _create_path((_split_path($out))[0]);

    my ($fh, $written) = _open_output($out);
    unless (eval { _write_output($fh, $written, $zip, \%settings); 1 }) {
        my $error = $@;
        close $fh;
        unlink $written if $written ne $out;
        die $error;
    }
    exit 0;
}

sub _read_source_archive {
    my ($source) = @_;
    Archive::Zip::setChunkSize(131072);
    open(my $fh, '<', $source) or die "Cannot find '$source': $!";
    binmode $fh;
    my $zip = Archive::Zip->new;
    $zip->readFromFileHandle($fh, $source) == Archive::Zip::AZ_OK()
        or die "Read '$source' error: $!";
    return $zip;
}

sub _member_text {
    my ($zip, $name) = @_;
    my $member = $zip->memberNamed($name) or return undef;
    return scalar $member->contents;
}

# The "tuk:" section of META.yml: "  key: value" lines after the last line
# "tuk:", up to the first line that is not indented. Later keys win.
sub _tuk_settings {
    my ($meta) = @_;
    return () unless defined $meta && length $meta;
    $meta =~ s/\A.*^tuk:(?:\n|\z)//ms;
    $meta =~ s/^\S.*\z//ms;
    my %settings;
    $settings{$1} = $2 while $meta =~ /^  ([^:\n]+): ([^\n]+)$/mg;
    return %settings;
}

# A quoted setting is unquoted as YAML does, never evaluated: backslash
# escapes inside double quotes, doubled single quotes inside single ones.
sub _unquote_setting {
    my ($value) = @_;
    my $quote = substr($value, 0, 1);
    return $value unless $quote eq '"' || $quote eq "'";
    $value = substr($value, 1);
    chop $value if length $value && substr($value, -1) eq $quote;
    if ($quote eq "'") {
        $value =~ s/''/'/g;
        return $value;
    }
    my %escape = (n => "\n", r => "\r", t => "\t", a => "\a", b => "\b", e => "\e",
                  f => "\f", v => "\013");
    $value =~ s{\\(?:x([0-9A-Fa-f]{2})|([0-7]{1,3})|(.))}{
        defined $1 ? chr(hex $1) : defined $2 ? chr(oct $2)
      : exists $escape{$3} ? $escape{$3} : $3
    }gse;
    return $value;
}

# Fills every "__ENV_TUK_<KEY>__" slot of the loader that is followed by
# spaces: the setting replaces the spaces, padded to their number, so no
# position inside a binary loader moves. A setting longer than its room is
# refused rather than cut to a different value.
sub _fill_env_slots {
    my ($loader, $key, $value) = @_;
    my $slot = '__ENV_TUK_' . uc($key) . '__';
    my $setting = 'TUK_' . uc($key) . "=$value";
    $$loader =~ s{(\Q$slot\E)( +)}{
        length($setting) > length($2)
            ? die qq{The setting "$setting" does not fit the } . length($2)
                . qq{ characters of the slot $slot in the loader\n}
            : $1 . $setting . (' ' x (length($2) - length $setting))
    }ge;
}

sub _check_zip_start {
    my ($source) = @_;
    open(my $fh, '<', $source) or die "$!: $source";
    binmode $fh;
    my $head = '';
    read($fh, $head, 4);
    close $fh;
    die "$source is not a TUK file" unless $head eq "PK\003\004";
}

sub _create_path {
    my ($dir) = @_;
    return if -d $dir;
    require File::Path;
    File::Path::mkpath($dir);
}

# A new output, or a plain file, is written beside and takes the output's
# name only once complete: a failure leaves no broken executable behind
# and the old file as it was, and the source archive or the running
# program may be the output itself. Anything else (a link, a device) is
# written in place. Returns the handle and the file written.
sub _open_output {
    my ($path) = @_;
    require Fcntl;
    my $flags = Fcntl::O_WRONLY() | Fcntl::O_CREAT();
    my $written = $path;
    if (!-l $path && (!-e _ || -f _)) {
        $written = "$path.$$";
        unlink $written;
        $flags |= Fcntl::O_EXCL();
    }
    else {
        $flags |= Fcntl::O_TRUNC();
    }
    sysopen(my $fh, $written, $flags, 0777) or die "$!";
    binmode $fh;
    return ($fh, $written);
}

sub _write_output {
    my ($fh, $written, $zip, $settings) = @_;
    my $loader = _loader_image();
    if (!$ENV{TUK_VERBATIM} && $loader =~ /\A(?:#!|\@rem)/) {
        require TUK::Filter::PodStrip;
        TUK::Filter::PodStrip->new->apply(\$loader, $0);
    }
    for my $key (sort keys %$settings) {
        my $value = $settings->{$key};
        next unless $value;
        _fill_env_slots(\$loader, $key, _unquote_setting($value));
    }
    _print_output($fh, $loader);
    my $loader_length = length $loader;

    _write_bundle_records($fh) if $bundle;
    if ($zip) {
        # Written at the current position, every offset of the zip counts
        # from the start of the packed file.
        $zip->writeToFileHandle($fh, 1) == Archive::Zip::AZ_OK() or die "$!";
    }
    $fh->flush or die "$!";
    my $name = _cache_name_of($written);
    _print_output($fh, _archive_trailer($name, tell($fh) - $loader_length));
    close($fh) or die "$!";
    chmod(0755, $written);
    rename($written, $out) or die "$!" if $written ne $out;
}

sub _print_output {
    my ($fh, $bytes) = @_;
    print {$fh} $bytes or die "$!";
}

# The running program's loader: the part before its archive, or the whole
# file when it has none.
sub _loader_image {
    die qq{read failed on "$progname": the program file is not open\n}
        unless defined fileno(_FH);
    my $length = defined $data_pos ? $data_pos : -s _FH;
    my $loader = '';
    seek(_FH, 0, 0) or die qq{seek failed on "$progname": $!};
    my $got = read(_FH, $loader, $length);
    die qq{read failed on "$progname": $!} unless defined $got && $got == $length;
    return $loader;
}

# The cache name: -T cut to 40 characters, else the digest of what was
# written so far, else its modification time.
sub _cache_name_of {
    my ($path) = @_;
    my $name = defined $cache_name ? substr($cache_name, 0, 40) : undef;
    return $name if $name;
    my $mtime = (stat $path)[9];
    return $name unless $mtime;
    my $digest = _file_digest($path);
    return defined $digest ? $digest : $mtime;
}

# Loads what every packed program needs before it can read a zip, and what
# the writer and the dist tools need, so that it all goes into the records.
sub _require_modules {
    for my $module (qw(lib DynaLoader integer strict warnings vars Carp Carp::Heavy Errno
                       Exporter::Heavy Exporter Fcntl File::Temp File::Spec XSLoader Config
                       IO::Handle IO::File Compress::Zlib Archive::Zip TUK TUK::Heavy TUK::Dist
                       TUK::Filter::PodStrip TUK::Filter::PatchContent attributes)) {
        _require_module($module);
    }
    for my $group ([qw(Cwd)], [qw(Win32)], [qw(Scalar::Util)], [qw(Archive::Unzip::Blaze)],
                   [qw(Tie::Hash::NamedCapture)], [qw(PerlIO PerlIO::scalar)], [qw(utf8)]) {
        eval { _require_module($_) for @$group; 1 };
    }
}

sub _require_module {
    my ($module) = @_;
    (my $file = "$module.pm") =~ s{::}{/}g;
    require $file;
}

# FILE records for every loaded module and extension library, each record
# name once, in byte order of the files they come from.
sub _write_bundle_records {
    my ($fh) = @_;
    require TUK::Heavy;
    TUK::Heavy::_init_dynaloader();
    init_inc();
    _require_modules();
    require Config;
    my $lib_ext = $Config::Config{lib_ext};
    my @dirs = _bundle_search_dirs();
    my %seen;
    my @candidates = grep { defined && !ref && !$seen{$_}++ }
                     @DynaLoader::dl_shared_objects, values %INC;
    my %written;
    for my $candidate (sort @candidates) {
        my ($name, $source) = _record_source($candidate, \@dirs) or next;
        next if $written{$name};
        next if !ref $source && defined $lib_ext && length $lib_ext
             && substr($source, -length $lib_ext) eq $lib_ext;
        outs(qq{Packing "} . (ref $source ? $source->{name} : $source) . qq{"...});
        my $content = ref $source ? $source->{buf} : _packed_file_content($source, $name);
        outs(qq{Written as "$name"});
        _print_output($fh, _file_record($name, $content));
        $written{$name} = 1;
    }
}

# Where loaded files are looked for: @INC without BSDPAN's directories and,
# for -b, without the interpreter's core library.
sub _bundle_search_dirs {
    my %core;
    if ($bundle eq 'site') {
        $core{$_} = 1 for grep { defined } @Config::Config{qw(archlibexp privlibexp)};
    }
    return grep { !ref && index($_, 'BSDPAN') < 0 && !$core{$_} } @INC;
}

# The record name of a loaded file and where its content comes from: a
# file, or the ModuleCache entry of a module that came from a FILE record
# ("/loader/<token>/<name>" in %INC). A name ending in "c" (a .pmc) gets
# no record. Returns nothing for a file outside every directory.
sub _record_source {
    my ($candidate, $dirs) = @_;
    for my $dir (@$dirs) {
        my $path = $TUK::Heavy::FullCache{$candidate};
        return ($path, $candidate) if defined $path;
        my $prefix = "$dir/";
        if (lc(substr($candidate, 0, length $prefix)) eq lc($prefix)) {
            my $rest = substr($candidate, length $prefix);
            return ($rest, $candidate) if length $rest && $rest !~ /[cC]\z/;
        }
        if ($candidate =~ m{\A/loader/[^/]+/(.+)\z}s) {
            my $rest = $1;
            next if $rest =~ /[cC]\z/;
            my $entry = $TUK::Heavy::ModuleCache{$rest};
            return ($rest, $entry) if $entry;
            return ($rest, "$dir/$rest") if -f "$dir/$rest";
        }
    }
    return;
}

# A file's content as it is packed: modules lose their documentation
# (unless TUK_VERBATIM), and known modules get their patches.
sub _packed_file_content {
    my ($source, $name) = @_;
    open(my $in, '<', $source) or die "Can't open $source: $!";
    binmode $in;
    local $/;
    my $content = <$in>;
    close $in;
    $content = '' unless defined $content;
    if (!$ENV{TUK_VERBATIM} && $name =~ /\.(?:pm|ix|al)\z/i) {
        # The byte order mark goes first: behind the "#line" line that the
        # documentation filter puts in front, perl would not compile it.
        $content =~ s/\A\xEF\xBB\xBF//;
        TUK::Filter::PodStrip->new->apply(\$content, $source);
    }
    TUK::Filter::PatchContent->new->apply(\$content, $source, $name);
    return $content;
}

#--------------------------------------------------------------------------
# End of the run: remove a clean-mode private directory.
#--------------------------------------------------------------------------

# Parent path and last component, with "/" (and on Windows "\") as
# separators; a trailing separator is ignored.
sub _split_path {
    my ($path) = @_;
    my $sep = $Config{_delim} eq '/' ? '/' : "\\\\/";
    $path =~ s{(?<=.)[$sep]+\z}{}s;
    my ($parent, $last) = $path =~ m{\A(.*?)[$sep]+([^$sep]*)\z}s
        or return ('.', $path);
    $parent = substr($path, 0, 1) if $parent eq '';
    return ($parent, $last);
}

# Children first; symbolic links are removed, never followed.
sub _remove_tree {
    my ($dir) = @_;
    if (opendir(my $dh, $dir)) {
        my @entries = grep { $_ ne '.' && $_ ne '..' } readdir $dh;
        closedir $dh;
        for my $entry (@entries) {
            my $path = "$dir/$entry";
            if (!-l $path && -d _) { _remove_tree($path) }
            else                   { unlink $path }
        }
    }
    rmdir $dir;
}

sub _shell_quote {
    my ($text) = @_;
    $text =~ s/'/'\\''/g;
    return "'$text'";
}

sub _cleanup_script_text {
    my ($dir, $script) = @_;
    my ($qdir, $qscript) = map { _shell_quote($_) } $dir, $script;
    return <<"SCRIPT";
#!/bin/sh
n=1
while [ "\$n" -lt 10 ]; do
  rm -rf -- $qdir
  if [ ! -d $qdir ]; then break; fi
  sleep 1
  n=\$((n + 1))
done
rm -f -- $qscript
SCRIPT
}

# What this process could not remove (a file still in use, a tree too deep
# for its paths) is left to a shell script that retries in the background
# for a few seconds and then deletes itself.
sub _spawn_cleanup_script {
    my ($dir) = @_;
    my $base = (_split_path((_split_path($dir))[0]))[0];
    my ($fh, $script) = eval {
        require File::Temp;
        File::Temp::tempfile('tmpXXXXX', DIR => $base, SUFFIX => '.cmd', UNLINK => 0);
    };
    return unless $fh;
    print {$fh} _cleanup_script_text($dir, $script);
    chmod(0700, $script);
    close $fh;
    system('/bin/sh', '-c', '/bin/sh "$0" </dev/null >/dev/null 2>&1 &', $script);
    outs("Spawned background process to perform cleanup: $script");
}

# Runs once, in the process that ran the bootstrap (not in a forked child
# that exits), and only for a private directory inside a user directory
# ("tuk-..."): a TUK_TEMP that names any other directory is never removed.
# Nothing here may change the exit status.
sub _end_of_run {
    return unless defined $boot_pid && $$ == $boot_pid;
    return unless $ENV{TUK_CLEAN} && defined $tuk_temp && length $tuk_temp;
    my ($parent) = _split_path($tuk_temp);
    return unless (_split_path($parent))[1] =~ /\Atuk-/;
    local ($?, $!, $@);
    outs(qq{Removing files in "$tuk_temp"});
    _remove_tree($tuk_temp);
    _spawn_cleanup_script($tuk_temp) if -d $tuk_temp && $^O ne 'MSWin32';
}

END { _end_of_run() }

#--------------------------------------------------------------------------
# The bootstrap.
#--------------------------------------------------------------------------

BEGIN {
    if (defined &__tuk_pl::LIBRARY_ONLY) {
        %Config = _platform_config($^O);
    }
    else {
        Internals::TUK::BOOT() if defined &Internals::TUK::BOOT;
        $boot_pid = $$;
        unless (eval {
            _tuk_init_env();
            $quiet = !$ENV{TUK_DEBUG};
            %Config = _platform_config($^O);
            _set_progname();
            _set_tuk_temp();
            _load_file_records();

            # Step 8, the loader's own options. For every run: only the
            # option --reuse may set TUK_APP_REUSE, and from here on
            # progress messages show (-q hides them).
            delete $ENV{TUK_APP_REUSE};
            $quiet = 0;
            _read_loader_options() if _option_mode();

            # Step 9: with -O, write a packed file and end.
            _write_packed_file() if $out;

            _mount_zip() if defined $start_pos;
            _program_from_arguments() unless $TUK::LibCache{$progname};
            _start_program();
            1;
        }) {
            $::__ERROR = $@;
        }
    }
}

package main;

__tuk_pl::_exit_or_raise($::__ERROR) if $::__ERROR;

__END__
