# TUK::Heavy::_dl_extract: writing a library member into the private
# directory once, under its CRC name or a name of its own.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip;
use File::Spec;
use TukTest qw(slurp spit);
use ZipFixture qw(zip_bytes run_perl runtime_dir scratch_with_private);
use lib runtime_dir();
use TUK::Heavy;

my ($dir, $priv) = scratch_with_private();
local $ENV{TUK_TEMP} = $priv;

my $bytes = zip_bytes('lib/auto/X/X.so' => 'library bytes', 'lib/auto/X/big.so' => 'x' x 100_000);
open my $fh, '<', \$bytes or die $!;
my $zip = Archive::Zip->new;
$zip->readFromFileHandle($fh) == Archive::Zip::AZ_OK() or die 'bad fixture';
my ($member, $big) = map { $zip->memberNamed($_) } 'lib/auto/X/X.so', 'lib/auto/X/big.so';

subtest 'the size decides whether a file is written' => sub {
    my $path = "$priv/" . $member->crc32String . '.so';
    is TUK::Heavy::_dl_extract($member), $path, 'named by the CRC and the library extension';
    is slurp($path), 'library bytes', 'written';

    spit($path, 'same length!!');
    is TUK::Heavy::_dl_extract($member), $path, 'an equal-sized file';
    is slurp($path), 'same length!!', 'is kept as it is';

    spit($path, 'shorter');
    TUK::Heavy::_dl_extract($member);
    is slurp($path), 'library bytes', 'one of another size is replaced';

    is TUK::Heavy::_dl_extract($big, 'named.so', 'ignored'), "$priv/named.so", 'a name of its own';
    is -s "$priv/named.so", 100_000, 'written whole';
    is_deeply [grep { /\.\d+\z/ } glob "$priv/*"], [], 'no temporary files left';
};

subtest 'a copy another process put in place meanwhile is kept' => sub {
    my $path = "$priv/" . $member->crc32String . '.so';
    unlink $path;
    # The other process finishes while this one extracts.
    my $extract = \&Archive::Zip::Member::extractToFileNamed;
    no warnings 'redefine';
    local *Archive::Zip::Member::extractToFileNamed = sub { spit($path, 'other process'); $extract->(@_) };
    TUK::Heavy::_dl_extract($member);
    is slurp($path), 'other process', 'a file of the right size is not replaced';
    is_deeply [grep { /\.\d+\z/ } glob "$priv/*"], [], 'the own copy is removed';
};

subtest 'failures' => sub {
    my $path = "$priv/" . $big->crc32String . '.so';
    mkdir "$path.$$" or die $!;
    eval { TUK::Heavy::_dl_extract($big) };
    like $@, qr/\ACan't extract archive member lib\/auto\/X\/big\.so to \Q$path.$$\E: \S/,
        'the member, the temporary path and the system error';
    rmdir "$path.$$";
};

subtest 'without TUK_TEMP' => sub {
    my $r = run_perl(code => sprintf(q{
        require Archive::Zip; require File::Spec; require TUK::Heavy;
        my $zip = Archive::Zip->new('%s');
        my $path = TUK::Heavy::_dl_extract($zip->memberNamed('lib/auto/X/X.so'));
        my ($name, $mode) = ($path, (stat((File::Spec->splitpath($path))[1]))[2] & 0777);
        printf "%%s %%o\n", $name, $mode;
    }, do { spit("$dir/x.zip", $bytes); "$dir/x.zip" }), temp => undef, env => { TMPDIR => $dir });
    like $r->{out}, qr{\A\Q$dir\E/tuk-lib-\w{8}/[0-9a-f]{8}\.so 700\n\z},
        'a directory of the process\'s own in the system\'s temporary directory' or diag $r->{err};
};

done_testing;
