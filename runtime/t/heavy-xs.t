# Real extension libraries loaded out of archives through TUK::Heavy's
# DynaLoader wrapper, with the system's copy out of reach: each run proves
# which file was mapped into the process.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use File::Copy ();
use TukTest qw(scratch_dir slurp spit);
use ZipFixture qw(write_zip run_perl system_library member_crc scratch_with_private);

my ($socket_so, $socket_pm) = system_library('Socket');
my ($fcntl_so) = system_library('Fcntl');
my $so_bytes = slurp($socket_so);
my $socket_version = do { require Socket; $Socket::VERSION };

# Loads Socket with only the archive hooks (and the private directory) left
# in @INC, uses it, and reports the files the process loaded.
my $REPORT = <<'EOF';
@INC = grep { ref || index($_, $ENV{TUK_TEMP}) == 0 } @INC;
require Socket;
print "works\n" if Socket::inet_aton('127.0.0.1') eq "\x7f\0\0\1";
print "object $_\n" for grep { /Socket|\Q$ENV{TUK_TEMP}\E/ } @DynaLoader::dl_shared_objects;
open my $maps, '<', '/proc/self/maps' or die "maps: $!";
my %mapped = map { m{(/\S+)$} ? ($1 => 1) : () } <$maps>;
print "mapped $_\n" for sort grep { /Socket|\Q$ENV{TUK_TEMP}\E/ } keys %mapped;
EOF

subtest 'an extension from a library archive, with its companions' => sub {
    my ($dir, $priv) = scratch_with_private();
    my $fcntl_bytes = slurp($fcntl_so);
    write_zip("$dir/lib.tuk",
        'lib/Socket.pm'                   => slurp($socket_pm),
        'lib/auto/Socket/Socket.so'       => $so_bytes,
        'lib/auto/Socket/libhelper.so.2'  => $fcntl_bytes,
        'lib/auto/Socket/extra.so'        => 'extra',
        'lib/auto/Socket/Socket.bs'       => '',
        'lib/auto/Socket/deeper/deep.so'  => 'deep',
        'lib/auto/Other/other.so'         => 'other');
    my $after = q{print 'afterwards ', DynaLoader::dl_findfile('-L/nowhere', 'nothing') // 'nothing', "\n";};
    my $r = run_perl(code => "use TUK 'lib.tuk';\n$REPORT$after", temp => $priv, cwd => $dir);
    my $loaded = "$priv/" . member_crc("$dir/lib.tuk", 'lib/auto/Socket/Socket.so') . '.so';
    is $r->{out}, "works\nobject $loaded\nmapped $loaded\nafterwards nothing\n",
        'loaded from the CRC-named file in the private directory, and from nowhere else' or diag $r->{err};
    is slurp($loaded), $so_bytes, 'the whole library';
    is slurp("$priv/libhelper.so.2"), $fcntl_bytes, 'a companion keeps its own name';
    is slurp("$priv/extra.so"), 'extra', 'so does another';
    ok !-e "$priv/$_", "$_ is no companion" for qw(Socket.bs deep.so other.so);
};

subtest 'a program archive: the CRC-named copy is loaded, not the extracted tree\'s' => sub {
    my ($dir, $priv) = scratch_with_private();
    # Loads through DynaLoader's bootstrap, as packed modules do.
    my $dynaloader_style = <<"EOF";
package Socket;
our \$VERSION = '$socket_version';
require DynaLoader;
our \@ISA = ('DynaLoader');
__PACKAGE__->bootstrap(\$VERSION);
1;
EOF
    write_zip("$dir/app.tuk",
        'lib/Socket.pm'             => $dynaloader_style,
        'lib/auto/Socket/Socket.so' => $so_bytes,
        'script/main.pl'            => $REPORT . 'print "full $TUK::Heavy::FullCache{q(auto/Socket/Socket.so)}\n";');
    my $r = run_perl(script => "$FindBin::Bin/lib/start-program.pl", args => ["$dir/app.tuk"],
                     temp => $priv, cwd => $dir);
    my $loaded = "$priv/" . member_crc("$dir/app.tuk", 'lib/auto/Socket/Socket.so') . '.so';
    is $r->{out}, "works\nobject $loaded\nmapped $loaded\nfull $loaded\n",
        'FullCache names the extracted file, which is the one loaded' or diag $r->{err};
    ok -f "$priv/inc/lib/auto/Socket/Socket.so", 'though the tree holds a copy';
};

subtest 'a library the bootstrap wrote out is used without an archive lookup' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/lib.tuk",
        'lib/Socket.pm'             => slurp($socket_pm),
        'lib/auto/Socket/Socket.so' => $so_bytes);
    File::Copy::copy($socket_so, "$priv/1234abcd.so") or die $!;
    my $code = <<'EOF' . $REPORT;
require TUK::Heavy;
TUK::Heavy::_init_dynaloader();
$TUK::Heavy::FullCache{'auto/Socket/Socket.so'} = "$ENV{TUK_TEMP}/1234abcd.so";
$TUK::Heavy::FullCache{"$ENV{TUK_TEMP}/1234abcd.so"} = 'auto/Socket/Socket.so';
require TUK;
TUK->import('lib.tuk');
TUK::Heavy::_init_dynaloader();
EOF
    my $r = run_perl(code => $code, temp => $priv, cwd => $dir);
    is $r->{out}, "works\nobject $priv/1234abcd.so\nmapped $priv/1234abcd.so\n", 'the written-out copy is loaded'
        or diag $r->{err};
    is_deeply [grep { !/1234abcd/ } glob "$priv/*.so"], [], 'nothing extracted from the archive';
};

subtest 'case-insensitive file systems' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/lib.tuk", 'lib/Socket.pm' => slurp($socket_pm));
    File::Copy::copy($socket_so, "$priv/lower.so") or die $!;
    # The program's name answers in both letter cases, as it would there.
    my $script = "use TUK 'lib.tuk';\n\$TUK::Heavy::FullCache{'auto/socket/socket.so'} = '$priv/lower.so';\n$REPORT";
    spit("$dir/$_", $script) for qw(Prog.pl prog.pl PROG.PL);
    my $r = run_perl(script => 'Prog.pl', temp => $priv, cwd => $dir);
    is $r->{out}, "works\nobject $priv/lower.so\nmapped $priv/lower.so\n",
        'a FullCache key that differs only in letter case is used' or diag $r->{err};

    unlink "$dir/PROG.PL";
    $r = run_perl(script => 'Prog.pl', temp => $priv, cwd => $dir);
    like $r->{err}, qr/Can't locate loadable object for module Socket/, 'but only there';
};

subtest 'libraries outside any archive' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/empty.tuk", 'lib/Nothing.pm' => "1;\n");
    my $r = run_perl(code => q{use TUK 'empty.tuk'; require Socket;
        print grep({ m{/auto/Socket/Socket\.so\z} } @DynaLoader::dl_shared_objects) ? "system\n" : "elsewhere\n"},
        temp => $priv, cwd => $dir);
    is $r->{out}, "system\n", 'found by DynaLoader\'s own search of @INC' or diag $r->{err};

    $r = run_perl(code => q{use TUK 'empty.tuk'; package Nowhere; require DynaLoader; our @ISA = 'DynaLoader';
        __PACKAGE__->bootstrap}, temp => $priv, cwd => $dir);
    like $r->{err}, qr/\ACan't locate loadable object for module Nowhere in \@INC/, 'missing everywhere: DynaLoader\'s error';
};

subtest 'installing the wrapper' => sub {
    my ($dir, $priv) = scratch_with_private();
    my $r = run_perl(code => q{
        require TUK::Heavy;
        print join(',', map { defined &{"DynaLoader::$_"} ? 1 : 0 } qw(bootstrap)), "\n";
        TUK::Heavy::_init_dynaloader();
        my @after = (\&DynaLoader::bootstrap, \&DynaLoader::dl_findfile);
        TUK::Heavy::_init_dynaloader();
        print \&DynaLoader::bootstrap == \&TUK::Heavy::_bootstrap ? "bootstrap\n" : "no\n";
        print \&DynaLoader::dl_findfile == \&TUK::Heavy::_dl_findfile ? "findfile\n" : "no\n";
        print scalar(my @none = DynaLoader::dl_expandspec('x')), "\n";
        print \&DynaLoader::bootstrap == $after[0] && \&DynaLoader::dl_findfile == $after[1] ? "unchanged\n" : "changed\n";
        require Socket; print "loads\n" if defined &Socket::inet_aton;
        print defined TUK::Heavy::_bootstrap('') ? "something\n" : "nothing\n";
    }, temp => $priv);
    is $r->{out}, "0\nbootstrap\nfindfile\n0\nunchanged\nloads\nnothing\n",
        'nothing is loaded beforehand; a second call changes nothing; loading still works' or diag $r->{err};
};

done_testing;
