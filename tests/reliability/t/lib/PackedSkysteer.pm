package PackedSkysteer;

=head1 NAME

PackedSkysteer - runs of the packed skysteer, and checks of what it leaves

=head1 DESCRIPTION

The reliability tests run build/bin/skysteer itself (or a damaged copy of
it) with an environment of their own: a scratch base directory as
TUK_TMPDIR, USER "reliability" (so the user directory is known), PATH only,
and nothing else inherited. What a run leaves in its private directory is
compared with what the executable carries:

=over

=item * the launcher's payload files byte for byte with the files the
launcher was built from (build/host/tuk-launcher-payload.txt), the script
host under the executable's own name;

=item * every CRC-named file with its FILE record, or else (the runtime
writes such files from zip members) with the CRC of its name; the
runtime's script files carry two lines of their own first;

=item * every file of the "inc" tree with its zip member.

=back

C<cache_problems> lists what is wrong: files that differ from their source,
files nobody should have written, temporary copies ("NAME.PID") left over,
and, with C<complete>, files a finished run must have left but did not.

=cut

use strict;
use warnings;
use Exporter 'import';
use Archive::Zip qw(:ERROR_CODES);
use File::Copy qw(copy);
use File::Find ();
use POSIX ();
use Time::HiRes ();
use TukTest qw(bin build_dir run_program slurp source_dir spit);
use PackFixture qw(load_tuk_library);

our @EXPORT_OK = qw(
    skysteer skysteer_copy skysteer_env run_skysteer start_skysteer finish
    user_dir private_dirs cache_problems layout plain_version files_below
);

use constant USER => 'reliability';

sub skysteer { return bin('skysteer') }

sub skysteer_copy {
    my ($dir, $bytes) = @_;
    my $path = "$dir/skysteer";
    if (defined $bytes) { spit($path, $bytes) }
    else                { copy(skysteer(), $path) or die "copy skysteer: $!" }
    chmod 0755, $path or die "chmod $path: $!";
    return $path;
}

sub user_dir { return "$_[0]/tuk-" . unpack('H*', USER) }

sub private_dirs {
    my ($base) = @_;
    return sort grep { -d } glob(user_dir($base) . '/*');
}

# The whole environment of a run; TUK_TMPDIR is the test's base directory,
# which must exist: the launcher would pass over it for /tmp.
sub skysteer_env {
    my ($base, %extra) = @_;
    die "no base directory $base" unless -d $base;
    return { PATH => '/usr/bin:/bin', USER => USER, TUK_TMPDIR => "$base", %extra };
}

sub run_skysteer {
    my ($base, $args, %opt) = @_;
    my $program = $opt{program} // skysteer();
    return run_program([ $program, @$args ], env => skysteer_env($base, %{ $opt{env} || {} }),
                       clear_env => 1, cwd => $opt{cwd}, timeout => $opt{timeout} // 120);
}

# Starts a run in a process group of its own (so that the launcher and the
# script host can be killed together) and returns its pid. Output goes to
# "$out.out" and "$out.err". With `gate` the run starts only once that file
# exists (at most 60 seconds later).
sub start_skysteer {
    my ($base, $args, $out, %opt) = @_;
    my $program = $opt{program} // skysteer();
    my $env = skysteer_env($base, %{ $opt{env} || {} });
    my $pid = fork // die "fork: $!";
    return $pid if $pid;
    POSIX::setpgid(0, 0);
    %ENV = %$env;
    open STDIN, '<', '/dev/null' or POSIX::_exit(126);
    open STDOUT, '>', "$out.out" or POSIX::_exit(126);
    open STDERR, '>', "$out.err" or POSIX::_exit(126);
    if (my $gate = $opt{gate}) {
        my $deadline = time + 60;
        Time::HiRes::sleep(0.002) until -e $gate || time > $deadline;
    }
    { no warnings 'exec'; exec { $program } $program, @$args; }
    POSIX::_exit(127);
}

# Waits at most $timeout seconds for $pid; its wait status, or undef after
# killing its process group when it did not end in time.
sub finish {
    my ($pid, $timeout) = @_;
    my $deadline = Time::HiRes::time() + $timeout;
    while (Time::HiRes::time() < $deadline) {
        return $? if waitpid($pid, POSIX::WNOHANG()) == $pid;
        Time::HiRes::sleep(0.01);
    }
    kill 'KILL', -$pid, $pid;
    waitpid($pid, 0);
    return undef;
}

# What "skysteer version" prints as a plain script under the system perl.
sub plain_version {
    my $r = run_program([ $^X, source_dir() . '/client/script/skysteer.pl', 'version' ],
                        env => { PATH => '/usr/bin:/bin' }, clear_env => 1);
    die "the plain script failed: $r->{err}" unless defined $r->{status} && $r->{status} == 0;
    return $r->{out};
}

# The packed file layout of skysteer, read with the bootstrap's own readers:
# archive start, the FILE records ([name, content position, content]), the
# zip start, the zip and its members (name => content), the cache name.
my $layout;
sub layout {
    return $layout if $layout;
    load_tuk_library();
    my $file = skysteer();
    open my $fh, '<:raw', $file or die "$file: $!";
    my $size = -s $fh;
    my $start = __tuk_pl::_locate_archive($fh, $size, $file);
    my (@records, $at);
    $at = $start;
    my ($marker, $zip_start) = __tuk_pl::_walk_file_records($fh, $start, sub {
        my ($name, $content) = @_;
        push @records, [ $name, $at + 8 + length($name) + 4, $content ];
        $at += 12 + length($name) + length($content);
    });
    die "skysteer has no zip" unless $marker eq "PK\003\004";
    my $cache_name = __tuk_pl::_read_cache_name($fh, $size);
    my $zip = Archive::Zip->new;
    $zip->read($file) == AZ_OK or die "skysteer's zip cannot be read";
    my %members = map { ($_->fileName => scalar $_->contents) } grep { !$_->isDirectory } $zip->members;
    $layout = { size => $size, start => $start, records => \@records, zip_start => $zip_start,
                zip => $zip, members => \%members, cache_name => $cache_name };
    return $layout;
}

# Every file of a complete private directory: relative name => content.
my $expected;
sub _expected_files {
    return $expected if $expected;
    my %files;
    my $list = slurp(build_dir() . '/host/tuk-launcher-payload.txt')
        // die 'no build/host/tuk-launcher-payload.txt';
    my @payload = map { [ split /=/, $_, 2 ] } split /\n/, $list;
    $payload[0][0] = 'skysteer';
    $files{ $_->[0] } = slurp($_->[1]) for @payload;
    for my $record (@{ layout()->{records} }) {
        my ($name, undef, $content) = @$record;
        my ($crc, $path) = $name =~ m{\A([0-9a-f]{8})/(.*)\z}s or die "record $name";
        my ($ext) = $path =~ m{(\.[^./]*)\z};
        $ext = '.pm' if !defined $ext || $ext =~ /\A\.(?:pm|pl|ix|al)\z/i;
        $files{"$crc$ext"} = $content;
    }
    my $members = layout()->{members};
    $files{"inc/$_"} = $members->{$_} for keys %$members;
    $expected = \%files;
    return $expected;
}

# Files (not directories) below $dir, as names relative to it.
sub files_below {
    my ($dir) = @_;
    my @files;
    File::Find::find({ no_chdir => 1, wanted => sub {
        push @files, substr($File::Find::name, length($dir) + 1) unless -d $File::Find::name;
    } }, $dir) if -d $dir;
    return sort @files;
}

# What is wrong with the files of a private directory (see DESCRIPTION).
# Options: complete (every file a finished run leaves must be there),
# leftovers_ok (temporary copies of a killed run are not counted).
sub cache_problems {
    my ($dir, %opt) = @_;
    my $files = _expected_files();
    my @problems;
    my %present = map { $_ => 1 } files_below($dir);
    for my $name (sort keys %present) {
        my $content = slurp("$dir/$name");
        if (exists $files->{$name}) {
            push @problems, "$name differs from what skysteer carries" if $content ne $files->{$name};
        }
        elsif ($name =~ /\A(.+)\.\d+\z/ && (exists $files->{$1} || $1 =~ /\A[0-9a-f]{8}\.\w+\z/)) {
            push @problems, "$name: a temporary copy left over" unless $opt{leftovers_ok};
        }
        elsif ($name =~ /\A([0-9a-f]{8})\.\w+\z/) {
            # Written by the runtime from a zip member; a script file has
            # two lines of its own before the member.
            my $crc = $1;
            $content =~ s/\Apackage main;\n#line 1 "[^"]*"\n// if $name =~ /\.pl\z/;
            push @problems, "$name does not match its CRC"
                if sprintf('%08x', Archive::Zip::computeCRC32($content)) ne $crc;
        }
        elsif ($name ne 'inc.lock' && $name ne '_CANARY_.txt') {
            push @problems, "$name: not a file of skysteer";
        }
    }
    if ($opt{complete}) {
        push @problems, map { "$_ is missing" } grep { !$present{$_} } sort keys %$files;
    }
    return @problems;
}

1;
